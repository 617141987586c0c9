// Bad input through the real page: an insecure portal address, a session
// file broken by hand, and a file where the SyncQueue folder belongs.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { cliCommand, demo, openScenario, signIn, ws } from '../lib/harness.mjs'

const sessionFile = ws('Metadata', 'cloud-session.json')
let scenario
let portal
let app
before(async () => {
  scenario = await openScenario('08-bad-input')
  portal = scenario.portal
  app = await scenario.start()
  await app.waitForNotice('Sign in with your Kestrova ID to activate this device')
})
after(() => scenario?.close())

test('a portal address without https that is not this computer is refused', async () => {
  await signIn(app, portal, { baseUrl: 'http://portal.kestrova.test' })
  const notice = await app.waitForNotice(/^Could not sign in: /)
  assert.match(notice, /https:\/\//)
  assert.equal(await app.screen(), 'sign-in')
  assert.equal(await app.value({ label: 'Password' }), demo.password)
  assert.equal(existsSync(sessionFile), false)
  await app.screenshot('insecure-address')
})

test('a session file broken by hand shows the reader\'s message on the sign-in screen', async () => {
  assert.deepEqual(await app.close(), { code: 0, signal: null })
  writeFileSync(sessionFile, '{\n  "baseUrl": "https://portal.kestrova.com",\n  "offlineToken": \n')
  const expected = await cliCommand('load_cloud_session')
  assert.equal(expected.ok, false)
  assert.match(expected.error, / at line \d+ column \d+$/)

  app = await scenario.start()
  await app.waitForNotice(`Local workspace is not ready: ${expected.error}`)
  assert.equal(await app.screen(), 'sign-in')
  await app.screenshot('broken-session')

  // Signing in again replaces the broken file.
  await signIn(app, portal)
  await app.waitForNotice('Kestrova ID connected to this offline workspace')
  assert.equal((await cliCommand('load_cloud_session')).ok, true)
})

test('a file where SyncQueue belongs makes every action report the system error; the page stays usable', async () => {
  rmSync(ws('SyncQueue'), { recursive: true })
  writeFileSync(ws('SyncQueue'), 'not a folder')
  const { ok, error } = await cliCommand('get_workspace_snapshot')
  assert.equal(ok, false)
  assert.match(error, /^[A-Z].* \(os error \d+\)$/)

  await app.click('button[aria-label="Refresh workspace"]')
  await app.waitForNotice(`Could not refresh workspace: ${error}`)

  await app.navigate('Office')
  await app.type({ label: 'File name' }, 'Blocked')
  await app.click({ css: 'button', text: 'Create file' })
  await app.waitForNotice(`Could not create document: ${error}`)

  await app.navigate('Mail')
  await app.type({ label: 'Subject' }, 'Blocked too')
  await app.click({ css: 'button', text: 'Queue message' })
  await app.waitForNotice(`Could not queue message: ${error}`)
  await app.screenshot('syncqueue-blocked')

  await app.navigate('Settings')
  await app.click({ css: 'button', text: 'Sign out locally' })
  await app.waitForNotice(/^Could not sign out locally: /)
  assert.equal(await app.notice(), `Could not sign out locally: ${error}`)
  assert.equal(await app.screen(), 'shell')
  assert.equal(existsSync(sessionFile), true)

  assert.deepEqual(readdirSync(ws('Documents')), ['Welcome to Kestrova Offline.odt'])
  assert.deepEqual(readdirSync(ws('Mail', 'Outbox')), [])

  // With the folder back, the same page works again.
  rmSync(ws('SyncQueue'))
  await app.click('button[aria-label="Refresh workspace"]')
  await app.waitForNotice('Workspace refreshed')
  await app.navigate('Office')
  await app.click({ css: 'button', text: 'Create file' })
  await app.waitForNotice('Blocked created locally')
  assert.equal(readdirSync(ws('SyncQueue')).length, 1)
})
