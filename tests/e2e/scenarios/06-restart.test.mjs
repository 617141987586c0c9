// Restart with a stored session: the window closes cleanly, the next start
// goes straight to the shell and refreshes the session from the portal, and
// a portal that refuses the token still leaves the workspace usable.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { demo, openScenario, signIn, waitFor, ws } from '../lib/harness.mjs'

const sessionFile = ws('Metadata', 'cloud-session.json')
let scenario
let portal
let app
before(async () => {
  scenario = await openScenario('06-restart')
  portal = scenario.portal
  app = await scenario.start()
  await app.waitForNotice('Sign in with your Kestrova ID to activate this device')
  await signIn(app, portal)
  await app.waitForNotice('Kestrova ID connected to this offline workspace')
})
after(() => scenario?.close())

const metric = (label) =>
  app.driver.executeScript(
    'return [...document.querySelectorAll(".metric-card")].find((c) => c.querySelector(".metric-label").textContent === arguments[0])?.querySelector(".metric-value").textContent',
    label,
  )

test('closing the window ends the program with status 0', async () => {
  assert.deepEqual(await app.close(), { code: 0, signal: null })
})

test('the next start shows the shell, refreshes from the portal and rewrites the session', async () => {
  const before = readFileSync(sessionFile, 'utf8')
  const token = JSON.parse(before).offlineToken
  await portal.forget()
  app = await scenario.start()
  await app.waitForNotice('Local workspace ready')
  assert.equal(await app.screen(), 'shell')
  assert.equal(await app.text('.account-pill'), demo.email)

  const status = await waitFor('the status call', async () =>
    (await portal.requests()).find((r) => r.method === 'GET' && r.path === '/api/portal/offline/status'),
  )
  assert.match(status.headers.authorization, /^Bearer dev-[0-9a-f]+$/)
  assert.deepEqual((await portal.requests()).map((r) => `${r.method} ${r.path}`), ['GET /api/portal/offline/status'])
  // Each save seals the token afresh, so a rewritten file differs.
  const after = await waitFor('the session to be stored again', () => {
    const text = readFileSync(sessionFile, 'utf8')
    return text !== before && text
  })
  assert.notEqual(JSON.parse(after).offlineToken, token)
  assert.equal(after.includes(status.headers.authorization.slice('Bearer '.length)), false)
  // The status call sets no message of its own.
  assert.equal(await app.notice(), 'Local workspace ready')
  await app.screenshot('restarted')
  assert.deepEqual(await app.close(), { code: 0, signal: null })
})

test('a portal that refuses the token leaves the shell with the workspace loaded', async () => {
  const stored = readFileSync(sessionFile, 'utf8')
  await portal.control({ mode: 'refuse', status: 401, error: 'Token revoked', paths: ['/offline/status'] })
  app = await scenario.start()
  await app.waitForNotice('Local workspace is not ready: Error: Token revoked')
  assert.equal(await app.screen(), 'shell')
  assert.equal(await metric('Folders'), '5')
  assert.equal(await metric('Documents'), '1')
  assert.equal(await metric('Mail items'), '1')
  assert.equal(readFileSync(sessionFile, 'utf8'), stored, 'the stored session stays as it was')
  await app.screenshot('token-refused')
  await portal.control({ mode: 'normal' })
})
