// Accessibility: axe-core, injected into the real page, on the sign-in
// screen and in each of the seven views with content in them.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { openScenario, signIn } from '../lib/harness.mjs'

const views = ['Workspace', 'Mail', 'Files', 'Office', 'Sync', 'Support', 'Settings']
let scenario
let app
before(async () => {
  scenario = await openScenario('09-accessibility')
  app = await scenario.start()
  await app.waitForNotice('Sign in with your Kestrova ID to activate this device')
})
after(() => scenario?.close())

test('the sign-in screen, also with a refusal shown', async () => {
  await app.assertAccessible('the sign-in screen')
  await signIn(app, scenario.portal, { password: 'wrong' })
  await app.waitForNotice('Could not sign in: Error: Invalid email or password')
  await app.assertAccessible('the sign-in screen after a refusal')
})

test('every view of the shell', async () => {
  await app.type({ label: 'Password' }, 'offline-demo')
  await app.click({ css: 'button', text: 'Connect this device' })
  await app.waitForNotice('Kestrova ID connected to this offline workspace')
  // Something in every list: a document, a queued message, their jobs.
  await app.navigate('Office')
  await app.type({ label: 'File name' }, 'Accessible report')
  await app.click({ css: 'button', text: 'Create file' })
  await app.waitForNotice('Accessible report created locally')
  await app.navigate('Mail')
  await app.click({ css: 'button', text: 'Queue message' })
  await app.waitForNotice('Message queued in offline outbox')

  // Every view is looked at before the verdict, so that one run reports all.
  const found = {}
  for (const view of views) {
    await app.navigate(view)
    await app.screenshot(view.toLowerCase())
    const violations = await app.audit()
    if (violations.length > 0) found[view] = violations
  }
  assert.deepEqual(found, {}, `serious or critical violations:\n${JSON.stringify(found, null, 2)}`)
})
