// Sign out locally: back to the sign-in screen, the stored session gone,
// every other file kept, and nothing said to the portal.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { demo, openScenario, signIn, sleep, workspaceFiles, workspaceRoot, ws } from '../lib/harness.mjs'

let scenario
let portal
let app
before(async () => {
  scenario = await openScenario('07-sign-out')
  portal = scenario.portal
  app = await scenario.start()
  await app.waitForNotice('Sign in with your Kestrova ID to activate this device')
  await signIn(app, portal)
  await app.waitForNotice('Kestrova ID connected to this offline workspace')
  await app.navigate('Office')
  await app.type({ label: 'File name' }, 'Minutes')
  await app.click({ css: 'button', text: 'Create file' })
  await app.waitForNotice('Minutes created locally')
})
after(() => scenario?.close())

test('Settings shows the account, and signing out locally returns to the sign-in screen', async () => {
  await app.navigate('Settings')
  const list = await app.driver.executeScript(
    'return [...document.querySelectorAll(".settings-list dt, .settings-list dd")].map((e) => e.textContent)',
  )
  assert.deepEqual(list, ['Kestrova ID', demo.email, 'Local workspace', workspaceRoot, 'Mail account', demo.email])
  await app.screenshot('settings')

  const kept = workspaceFiles()
  assert.ok(kept.has('Metadata/cloud-session.json'))
  kept.delete('Metadata/cloud-session.json')
  await portal.forget()

  await app.click({ css: 'button', text: 'Sign out locally' })
  await app.waitForNotice('Workspace refreshed')
  assert.equal(await app.screen(), 'sign-in')
  assert.equal(existsSync(ws('Metadata', 'cloud-session.json')), false)
  assert.deepEqual(workspaceFiles(), kept, 'device.json and every workspace file stay as they were')
  // The form keeps the address and the e-mail.
  assert.equal(await app.value({ label: 'Kestrova cloud URL' }), portal.url)
  assert.equal(await app.value({ label: 'Kestrova ID' }), demo.email)
  assert.equal(await app.value({ label: 'Password' }), '')
  await sleep(1000)
  assert.deepEqual(await portal.requests(), [], 'the portal is not told')
  await app.screenshot('signed-out')
})
