// Tests of the development portal: node --test tools/dev-portal/
import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, it } from 'node:test'
import { startPortal } from './server.mjs'

let portal

before(async () => {
  portal = await startPortal({ port: 0 })
})

after(async () => {
  await portal.close()
})

beforeEach(async () => {
  await control('/__reset', {})
})

function control(path, body) {
  return fetch(`${portal.url}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  })
}

const device = {
  deviceId: 'ksw-11111111-2222-4333-8444-555555555555',
  deviceName: 'test-desk',
  devicePublicKey: 'kestrova-device-key-11111111-2222-4333-8444-555555555555',
  platform: 'Linux x86_64',
  appVersion: '0.1.0',
}

async function login(email = 'demo@kestrova.com', password = 'offline-demo', extra = {}) {
  return fetch(`${portal.url}/api/portal/offline/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Origin: 'kestrova://app' },
    body: JSON.stringify({ email, password, ...device, ...extra }),
  })
}

async function token() {
  return (await (await login()).json()).offlineToken
}

const ticket = {
  issueType: 'feature',
  severity: 'low',
  title: 'Dark mode please',
  description: 'A dark theme for the evening.',
  tags: ['offline-workspace', 'feature'],
}

describe('development portal', () => {
  it('listens on the loopback interface only', () => {
    assert.equal(portal.server.address().address, '127.0.0.1')
  })

  it('signs the demo account in and echoes the origin', async () => {
    const response = await login()
    assert.equal(response.status, 200)
    assert.equal(response.headers.get('access-control-allow-origin'), 'kestrova://app')
    const body = await response.json()
    assert.match(body.offlineToken, /^dev-[0-9a-f]{48}$/)
    assert.equal(body.account.kestrovaEmail, 'demo@kestrova.com')
    assert.equal(body.mailAccounts[0].address, 'demo@kestrova.com')
    assert.equal(body.device.id, device.deviceId)
  })

  for (const [label, email, password, extra, status, error] of [
    ['a wrong password', 'demo@kestrova.com', 'nope', {}, 401, 'Invalid email or password'],
    ['an unknown account', 'who@kestrova.com', 'offline-demo', {}, 401, 'Invalid email or password'],
    ['an empty form', '', '', {}, 401, 'Invalid email or password'],
    ['a missing device id', 'demo@kestrova.com', 'offline-demo', { deviceId: undefined }, 400, 'deviceId is required'],
  ]) {
    it(`refuses ${label}`, async () => {
      const response = await login(email, password, extra)
      assert.equal(response.status, status)
      assert.deepEqual(await response.json(), { error })
    })
  }

  it('answers the preflight with the origin, Authorization and Content-Type', async () => {
    const response = await fetch(`${portal.url}/api/portal/offline/support/tickets`, {
      method: 'OPTIONS',
      headers: {
        Origin: 'kestrova://app',
        'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'authorization,content-type',
      },
    })
    assert.equal(response.status, 204)
    assert.equal(response.headers.get('access-control-allow-origin'), 'kestrova://app')
    assert.match(response.headers.get('access-control-allow-headers'), /Authorization/)
    assert.match(response.headers.get('access-control-allow-headers'), /Content-Type/)
    assert.match(response.headers.get('access-control-allow-methods'), /POST/)
  })

  it('reports the status for a valid token and refuses others', async () => {
    const valid = await fetch(`${portal.url}/api/portal/offline/status`, {
      headers: { Authorization: `Bearer ${await token()}` },
    })
    assert.equal(valid.status, 200)
    const body = await valid.json()
    assert.equal(body.user.email, 'demo@kestrova.com')
    assert.equal(body.offlineToken, undefined)

    for (const headers of [{}, { Authorization: 'Bearer dev-unknown' }, { Authorization: 'Basic x' }]) {
      const refused = await fetch(`${portal.url}/api/portal/offline/status`, { headers })
      assert.equal(refused.status, 401)
      assert.deepEqual(await refused.json(), { error: 'Session expired. Sign in again.' })
    }
  })

  it('files support tickets with increasing keys and checks their fields', async () => {
    const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${await token()}` }
    const post = (body) =>
      fetch(`${portal.url}/api/portal/offline/support/tickets`, { method: 'POST', headers, body: JSON.stringify(body) })
    const first = await (await post(ticket)).json()
    const second = await (await post(ticket)).json()
    assert.equal(first.ticket.ticketKey, 'KST-1001')
    assert.equal(second.ticket.ticketKey, 'KST-1002')
    const short = await post({ ...ticket, title: 'Hi' })
    assert.equal(short.status, 400)
    assert.deepEqual(await short.json(), { error: 'title must be 5 to 180 characters' })
  })

  it('records what it received', async () => {
    await login()
    const recorded = await (await fetch(`${portal.url}/__requests`)).json()
    assert.equal(recorded.length, 1)
    assert.equal(recorded[0].method, 'POST')
    assert.equal(recorded[0].path, '/api/portal/offline/auth/login')
    assert.equal(recorded[0].headers['content-type'], 'application/json')
    assert.deepEqual(Object.keys(JSON.parse(recorded[0].body)), [
      'email',
      'password',
      'deviceId',
      'deviceName',
      'devicePublicKey',
      'platform',
      'appVersion',
    ])
  })

  it('refuses with a JSON error when told to', async () => {
    await control('/__control', { mode: 'refuse', status: 403, error: 'Device blocked by policy' })
    const response = await login()
    assert.equal(response.status, 403)
    assert.equal(response.statusText, 'Forbidden')
    assert.deepEqual(await response.json(), { error: 'Device blocked by policy' })
  })

  it('answers a non-JSON 500 when told to, only on the chosen paths', async () => {
    await control('/__control', { mode: 'server-error', paths: ['/offline/status'] })
    assert.equal((await login()).status, 200)
    const response = await fetch(`${portal.url}/api/portal/offline/status`, { headers: { Origin: 'kestrova://app' } })
    assert.equal(response.status, 500)
    assert.equal(response.statusText, 'Internal Server Error')
    assert.equal(response.headers.get('access-control-allow-origin'), 'kestrova://app')
    await assert.rejects(response.json(), SyntaxError)
  })

  it('answers slowly when told to', async () => {
    await control('/__control', { mode: 'slow', delayMs: 300 })
    const started = Date.now()
    assert.equal((await login()).status, 200)
    assert.ok(Date.now() - started >= 280)
  })

  it('rejects an unknown mode and a control that is not JSON', async () => {
    assert.equal((await control('/__control', { mode: 'explode' })).status, 400)
    const form = await fetch(`${portal.url}/__control`, { method: 'POST', body: 'mode=refuse' })
    assert.equal(form.status, 415)
    assert.equal((await (await fetch(`${portal.url}/__control`)).json()).mode, 'normal')
  })
})
