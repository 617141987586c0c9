// Sign-in refused, then accepted: what the window shows, what the portal
// received and what is stored.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { demo, openScenario, waitFor, workspaceFiles, ws } from '../lib/harness.mjs'

const sessionFile = ws('Metadata', 'cloud-session.json')
let scenario
let portal
let app
before(async () => {
  scenario = await openScenario('02-sign-in')
  portal = scenario.portal
  app = await scenario.start()
  await app.waitForNotice('Sign in with your Kestrova ID to activate this device')
})
after(() => scenario?.close())

test('a wrong password is refused with the portal error; the password stays and nothing is stored', async () => {
  await app.type({ label: 'Kestrova cloud URL' }, portal.url)
  await app.type({ label: 'Kestrova ID' }, demo.email)
  await app.type({ label: 'Password' }, 'not-the-password')
  await app.click({ css: 'button', text: 'Connect this device' })
  await app.waitForNotice('Could not sign in: Error: Invalid email or password')
  assert.equal(await app.screen(), 'sign-in')
  assert.equal(await app.value({ label: 'Password' }), 'not-the-password')
  assert.equal(await app.value({ label: 'Kestrova ID' }), demo.email)
  assert.equal(existsSync(sessionFile), false)
  for (const [path, bytes] of workspaceFiles()) assert.equal(bytes.includes('not-the-password'), false, path)
  const requests = await portal.requests()
  assert.deepEqual(requests.map((r) => `${r.method} ${r.path}`), ['POST /api/portal/offline/auth/login'])
  await app.screenshot('refused')
})

test('the right password shows the shell and tells the portal who the device is', async () => {
  await portal.forget()
  await app.type({ label: 'Password' }, demo.password)
  await app.click({ css: 'button', text: 'Connect this device' })
  await app.waitForNotice('Kestrova ID connected to this offline workspace')
  assert.equal(await app.screen(), 'shell')
  assert.equal(await app.text('.account-pill'), demo.email)

  const [login, ...rest] = await portal.requests()
  assert.deepEqual(rest, [], 'the sign-in is the only request')
  assert.equal(login.path, '/api/portal/offline/auth/login')
  assert.equal(login.headers['content-type'], 'application/json')
  const body = JSON.parse(login.body)
  const identity = JSON.parse(readFileSync(ws('Metadata', 'device.json'), 'utf8'))
  const platform = (await app.driver.executeScript('return navigator.platform')) || 'desktop'
  assert.deepEqual(body, {
    email: demo.email,
    password: demo.password,
    deviceId: identity.deviceId,
    deviceName: identity.deviceName,
    devicePublicKey: identity.devicePublicKey,
    platform,
    appVersion: '0.1.0',
  })
  assert.deepEqual(Object.keys(body), ['email', 'password', 'deviceId', 'deviceName', 'devicePublicKey', 'platform', 'appVersion'])
  await app.screenshot('signed-in')
})

test('cloud-session.json is stored without the token in plain text', async () => {
  // The refresh button's status call shows the token the page holds.
  await portal.forget()
  await app.click('button[aria-label="Refresh workspace"]')
  await app.waitForNotice('Workspace refreshed')
  const status = await waitFor('the status call', async () =>
    (await portal.requests()).find((r) => r.path === '/api/portal/offline/status'),
  )
  const token = /^Bearer (\S+)$/.exec(status.headers.authorization)?.[1]
  assert.ok(token, `status call without a bearer token: ${status.headers.authorization}`)

  const text = readFileSync(sessionFile, 'utf8')
  assert.equal(text.includes(token), false, 'the token is stored in plain text')
  assert.equal(text.includes(token.replace(/^dev-/, '')), false, 'the token is stored in plain text')
  const stored = JSON.parse(text)
  assert.deepEqual(Object.keys(stored), ['baseUrl', 'offlineToken', 'user', 'account', 'device', 'mailAccounts', 'services', 'savedAt'])
  assert.equal(stored.baseUrl, portal.url)
  assert.equal(stored.account.kestrovaEmail, demo.email)
  assert.equal(stored.mailAccounts[0].address, demo.email)
  assert.notEqual(stored.offlineToken, token)
  // Neither the password nor the token lies anywhere in the workspace.
  for (const [path, bytes] of workspaceFiles()) {
    assert.equal(bytes.includes(demo.password), false, path)
    assert.equal(bytes.includes(token), false, path)
  }
})
