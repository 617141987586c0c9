import { describe, expect, it } from 'vitest'
import { buildCloudSession, insecurePortalReason, portalApiRoot, portalErrorText } from './portal'
import { makeSession } from './test/fakes'

describe('portalApiRoot', () => {
  it.each([
    ['https://portal.example.com', 'https://portal.example.com/api/portal'],
    ['https://portal.example.com/', 'https://portal.example.com/api/portal'],
    ['https://portal.example.com//', 'https://portal.example.com/api/portal'],
    ['https://example.com/tenant///', 'https://example.com/tenant/api/portal'],
  ])('%s gives %s', (base, root) => {
    expect(portalApiRoot(base)).toBe(root)
  })
})

describe('insecurePortalReason', () => {
  it.each([
    'https://portal.kestrova.com',
    'HTTPS://Portal.Kestrova.com/',
    'http://localhost:8787',
    'http://LOCALHOST:8787/',
    'http://127.0.0.1:8787',
    'http://127.8.9.10',
    'http://[::1]:8787',
  ])('accepts %s', (base) => {
    expect(insecurePortalReason(base)).toBeNull()
  })

  it.each([
    'http://portal.kestrova.com',
    'http://192.168.1.10:8787',
    'http://10.0.0.1',
    'http://localhost.evil.example',
    'http://127.0.0.1.evil.example',
    'ftp://portal.kestrova.com',
    'portal.kestrova.com',
    '',
  ])('refuses %s', (base) => {
    expect(insecurePortalReason(base)).toMatch(/https:\/\//)
  })
})

describe('portalErrorText', () => {
  it.each([
    ['a JSON error member', '{"error":"Invalid email or password"}', 'Unauthorized', 'Invalid email or password'],
    ['an empty JSON error member', '{"error":""}', 'Unauthorized', 'Unauthorized'],
    ['a JSON body without error', '{"message":"no"}', 'Forbidden', 'Forbidden'],
    ['a non-string error member', '{"error":{"code":1}}', 'Bad Request', 'Bad Request'],
    ['a body that is not JSON', '<html>oops</html>', 'Internal Server Error', 'Internal Server Error'],
    ['no body and no status text', '', '', ''],
  ])('uses %s', async (_label, body, statusText, text) => {
    const response = new Response(body, { status: 401, statusText })
    expect(await portalErrorText(response)).toBe(text)
  })
})

describe('buildCloudSession gap rules', () => {
  const previous = makeSession()
  const members = ['user', 'account', 'device', 'mailAccounts', 'services'] as const
  const defaults = {
    user: { id: '', email: '', name: '' },
    account: { kestrovaEmail: '' },
    device: {},
    mailAccounts: [],
    services: {},
  }

  it.each(members)('takes a present %s from the reply, even when empty', (member) => {
    const empty = member === 'mailAccounts' ? [] : {}
    expect(buildCloudSession('https://p', 't', { [member]: empty }, previous)[member]).toEqual(empty)
  })

  it.each([null, false, 0, '', undefined])('falls back to the previous session for a reply member of %s', (gap) => {
    const reply = Object.fromEntries(members.map((member) => [member, gap]))
    const built = buildCloudSession('https://p', 't', reply, previous)
    for (const member of members) expect(built[member]).toEqual(previous[member])
  })

  it('falls back to the defaults with no previous session', () => {
    const built = buildCloudSession('https://p', 't', { offlineToken: 't' }, null)
    for (const member of members) expect(built[member]).toEqual(defaults[member])
  })

  it('skips a previous member that is itself a gap', () => {
    const built = buildCloudSession('https://p', 't', {}, makeSession({ services: 0, user: null }))
    expect(built.services).toEqual({})
    expect(built.user).toEqual(defaults.user)
  })

  it('trims trailing slashes from the base address and keeps the given token', () => {
    const built = buildCloudSession('https://p.example.com///', 'given', { offlineToken: 'other' }, null)
    expect(built.baseUrl).toBe('https://p.example.com')
    expect(built.offlineToken).toBe('given')
    expect(Object.keys(built)).toEqual([
      'baseUrl',
      'offlineToken',
      'user',
      'account',
      'device',
      'mailAccounts',
      'services',
      'savedAt',
    ])
  })
})
