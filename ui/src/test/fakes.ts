// Small stand-ins for the native side and the cloud portal.
import { vi } from 'vitest'
import type { CloudSession, DeviceIdentity, DocumentSummary, WorkspaceSnapshot } from '../types'

export const identity: DeviceIdentity = {
  deviceId: 'ksw-00000000-0000-4000-8000-000000000001',
  deviceName: 'test-desk',
  devicePublicKey: 'kestrova-device-key-00000000-0000-4000-8000-000000000002',
}

export function makeSnapshot(overrides: Partial<WorkspaceSnapshot> = {}): WorkspaceSnapshot {
  return {
    root_dir: '/home/tester/Documents/Kestrova Offline Workspace',
    folders: [
      { name: 'Documents', path: '/ws/Documents', item_count: 1 },
      { name: 'Templates', path: '/ws/Templates', item_count: 0 },
      { name: 'Shared', path: '/ws/Shared', item_count: 0 },
      { name: 'Mail', path: '/ws/Mail', item_count: 7 },
      { name: 'SyncQueue', path: '/ws/SyncQueue', item_count: 0 },
    ],
    documents: [welcomeDocument],
    mailboxes: [
      { name: 'Inbox', count: 1, unread: 1, sync_state: 'local' },
      { name: 'Drafts', count: 0, unread: 0, sync_state: 'local' },
      { name: 'Outbox', count: 2, unread: 0, sync_state: 'queued' },
    ],
    sync_queue: [],
    status: {
      initialized: true,
      encryption_status: 'planned: SQLCipher/keychain envelope',
      identity_status: 'Kestrova ID required',
      office_adapter: 'OpenDocument editing enabled',
      mail_adapter: 'Kestrova Mail account connected and locked as primary',
      sync_adapter: 'ready for Kestrova Files and Mail sync adapters',
    },
    cloud_session: null,
    ...overrides,
  }
}

export const welcomeDocument: DocumentSummary = {
  name: 'Welcome to Kestrova Offline.odt',
  kind: 'document',
  path: '/ws/Documents/Welcome to Kestrova Offline.odt',
  size_bytes: 1536,
  modified_at: 0,
  sync_state: 'local_pending',
}

export function makeSession(overrides: Partial<CloudSession> = {}): CloudSession {
  return {
    baseUrl: 'https://portal.example.com',
    offlineToken: 'token-1',
    user: { id: 'u1', email: 'user@kestrova.com', name: 'Test User' },
    account: { kestrovaEmail: 'account@kestrova.com' },
    device: { id: 'd1' },
    mailAccounts: [{ address: 'mail@kestrova.com', provider: 'Kestrova Mail' }],
    services: { files: true },
    savedAt: 1700000000,
    ...overrides,
  }
}

export interface FakeNativeOptions {
  stored?: CloudSession | null
  snapshot?: WorkspaceSnapshot
  fail?: Partial<Record<string, string>>
}

// The native side: answers the eight commands from memory and records calls.
export function fakeNative(options: FakeNativeOptions = {}) {
  const state = {
    stored: options.stored ?? null,
    snapshot: options.snapshot ?? makeSnapshot(),
    fail: { ...options.fail } as Partial<Record<string, string>>,
    calls: [] as { name: string; args: Record<string, unknown> }[],
  }
  const invoke = async (name: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    state.calls.push({ name, args })
    const failure = state.fail[name]
    if (failure !== undefined) throw failure
    switch (name) {
      case 'get_device_identity':
        return identity
      case 'load_cloud_session':
        return state.stored
      case 'initialize_workspace':
      case 'get_workspace_snapshot':
        return state.snapshot
      case 'create_office_document':
        return welcomeDocument
      case 'queue_outbox_message':
        return { id: 'mail_send-1', kind: 'mail_send', title: 'Send x', detail: '', created_at: 1, state: 'queued' }
      case 'save_cloud_session': {
        const session = args.session as CloudSession
        if (typeof session.offlineToken !== 'string') {
          throw 'invalid args `session` for command `save_cloud_session`: missing field `offlineToken` at line 1 column 2'
        }
        state.stored = { ...session, savedAt: 1800000000 }
        return state.stored
      }
      case 'clear_cloud_session':
        state.stored = null
        return null
      default:
        throw `Command ${name} not found`
    }
  }
  return { state, invoke, names: () => state.calls.map((call) => call.name) }
}

export interface PortalReply {
  status?: number
  statusText?: string
  body?: unknown
  raw?: string
}

export interface SentRequest {
  url: string
  method: string
  headers: Record<string, string>
  body: string | undefined
}

// The cloud portal: `fetch` answers from a table keyed by path ending.
export function fakePortal(routes: Record<string, PortalReply | (() => Promise<PortalReply>) | Error>) {
  const requests: SentRequest[] = []
  const fetchFake = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = String(input)
    requests.push({
      url,
      method: init.method ?? 'GET',
      headers: { ...(init.headers as Record<string, string>) },
      body: init.body as string | undefined,
    })
    const key = Object.keys(routes).find((ending) => url.endsWith(ending))
    const route = key === undefined ? new TypeError('Load failed') : routes[key]
    if (route instanceof Error) throw route
    const reply = typeof route === 'function' ? await route() : route
    const text = reply.raw ?? JSON.stringify(reply.body ?? {})
    return new Response(text, { status: reply.status ?? 200, statusText: reply.statusText ?? '' })
  })
  vi.stubGlobal('fetch', fetchFake)
  return { requests, fetchFake }
}

export function setOnline(value: boolean) {
  vi.spyOn(window.navigator, 'onLine', 'get').mockReturnValue(value)
}
