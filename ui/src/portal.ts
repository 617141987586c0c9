// Client of the Kestrova cloud portal: addresses, requests and the text
// form of its refusals. The page alone talks to the portal.
import { appVersion } from './settings'
import type { CloudSession, DeviceIdentity, WorkspaceSnapshot } from './types'

export const loginPath = '/offline/auth/login'
export const statusPath = '/offline/status'
export const ticketsPath = '/offline/support/tickets'

export function trimTrailingSlashes(base: string): string {
  return base.replace(/\/+$/, '')
}

export function portalApiRoot(base: string): string {
  return `${trimTrailingSlashes(base)}/api/portal`
}

function isLoopbackHost(hostname: string): boolean {
  const host = hostname.toLowerCase()
  if (host === 'localhost' || host === '[::1]') return true
  // The URL parser has already turned every IPv4 spelling into dotted form.
  return /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host)
}

// Passwords and bearer tokens only travel over HTTPS; plain http is
// accepted for a portal on this computer, which is what development uses.
// Returns null when the address may be used, else the reason in one sentence.
export function insecurePortalReason(base: string): string | null {
  let url: URL
  try {
    url = new URL(portalApiRoot(base))
  } catch {
    return 'The portal address is not a valid web address starting with https://.'
  }
  if (url.protocol === 'https:') return null
  if (url.protocol === 'http:' && isLoopbackHost(url.hostname)) return null
  return 'The portal address must start with https:// (plain http:// is allowed only for a portal on this computer).'
}

function assertSecure(base: string): void {
  const reason = insecurePortalReason(base)
  if (reason) throw reason
}

export function platformName(): string {
  return (typeof navigator !== 'undefined' && navigator.platform) || 'desktop'
}

export function isOnline(): boolean {
  return typeof navigator === 'undefined' ? true : navigator.onLine
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

// A refusal's error text: the JSON body's non-empty `error`, else the HTTP
// status text (which may be empty).
export async function portalErrorText(response: Response): Promise<string> {
  try {
    const body: unknown = JSON.parse(await response.text())
    if (isRecord(body) && typeof body.error === 'string' && body.error !== '') return body.error
  } catch {
    // not JSON: fall back to the status text
  }
  return response.statusText
}

async function readReply(response: Response): Promise<Record<string, unknown>> {
  if (!response.ok) throw `Error: ${await portalErrorText(response)}`
  const body: unknown = await response.json()
  return isRecord(body) ? body : {}
}

export interface LoginRequest {
  baseUrl: string
  email: string
  password: string
  identity: DeviceIdentity
}

export async function requestLogin({ baseUrl, email, password, identity }: LoginRequest) {
  assertSecure(baseUrl)
  const response = await fetch(`${portalApiRoot(baseUrl)}${loginPath}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      email,
      password,
      deviceId: identity.deviceId,
      deviceName: identity.deviceName,
      devicePublicKey: identity.devicePublicKey,
      platform: platformName(),
      appVersion,
    }),
  })
  return readReply(response)
}

export async function requestStatus(session: CloudSession) {
  assertSecure(session.baseUrl)
  const response = await fetch(`${portalApiRoot(session.baseUrl)}${statusPath}`, {
    method: 'GET',
    headers: { Authorization: `Bearer ${session.offlineToken}` },
  })
  return readReply(response)
}

export interface SupportFields {
  supportType: string
  supportSeverity: string
  supportTitle: string
  supportDescription: string
  supportSteps: string
  supportExpected: string
  supportActual: string
}

export async function requestSupportTicket(
  session: CloudSession,
  fields: SupportFields,
  snapshot: WorkspaceSnapshot,
) {
  assertSecure(session.baseUrl)
  const response = await fetch(`${portalApiRoot(session.baseUrl)}${ticketsPath}`, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      Authorization: `Bearer ${session.offlineToken}`,
    },
    body: JSON.stringify({
      issueType: fields.supportType,
      severity: fields.supportSeverity,
      title: fields.supportTitle,
      description: fields.supportDescription,
      reproductionSteps: fields.supportSteps,
      expectedBehavior: fields.supportExpected,
      actualBehavior: fields.supportActual,
      environment: {
        appVersion,
        platform: platformName(),
        online: isOnline(),
        rootDir: snapshot.root_dir,
        officeAdapter: snapshot.status.office_adapter,
        mailAdapter: snapshot.status.mail_adapter,
        syncAdapter: snapshot.status.sync_adapter,
      },
      tags: ['offline-workspace', fields.supportType],
    }),
  })
  return readReply(response)
}

export function ticketKeyOf(reply: Record<string, unknown>): string {
  const ticket = reply.ticket
  if (isRecord(ticket) && typeof ticket.ticketKey === 'string') return ticket.ticketKey
  return ''
}

// A reply member counts when it is present and not null, false, zero or an
// empty string; an empty object or array counts.
function counts(value: unknown): boolean {
  return value !== undefined && value !== null && value !== false && value !== 0 && value !== ''
}

const sessionDefaults = {
  user: () => ({ id: '', email: '', name: '' }),
  account: () => ({ kestrovaEmail: '' }),
  device: () => ({}),
  mailAccounts: () => [] as unknown[],
  services: () => ({}),
}

type PortalMember = keyof typeof sessionDefaults

function pick(member: PortalMember, reply: Record<string, unknown>, previous: CloudSession | null) {
  if (counts(reply[member])) return reply[member]
  if (previous && counts(previous[member])) return previous[member]
  return sessionDefaults[member]()
}

export function buildCloudSession(
  baseUrl: string,
  token: unknown,
  reply: Record<string, unknown>,
  previous: CloudSession | null,
): CloudSession {
  return {
    baseUrl: trimTrailingSlashes(baseUrl),
    offlineToken: token as string,
    user: pick('user', reply, previous),
    account: pick('account', reply, previous),
    device: pick('device', reply, previous),
    mailAccounts: pick('mailAccounts', reply, previous) as unknown[],
    services: pick('services', reply, previous),
    savedAt: Math.floor(Date.now() / 1000),
  }
}

// Readers of the portal's free-form objects.
function textMember(value: unknown, key: string): string {
  if (!isRecord(value)) return ''
  const member = value[key]
  return typeof member === 'string' ? member : ''
}

export function firstMailAccount(session: CloudSession | null): { address: string; provider: string } | null {
  if (!session || !Array.isArray(session.mailAccounts) || session.mailAccounts.length === 0) return null
  const first = session.mailAccounts[0]
  return { address: textMember(first, 'address'), provider: textMember(first, 'provider') }
}

export function firstMailAddress(session: CloudSession | null): string {
  return firstMailAccount(session)?.address ?? ''
}

export function accountEmail(session: CloudSession | null): string {
  if (!session) return ''
  return textMember(session.account, 'kestrovaEmail') || textMember(session.user, 'email')
}
