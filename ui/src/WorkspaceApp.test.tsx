import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { invokeCommand } from './bridge'
import { WorkspaceApp, placeholderSnapshot, workspaceTotals } from './WorkspaceApp'
import { fakeNative, fakePortal, identity, makeSession, makeSnapshot, setOnline } from './test/fakes'
import type { CloudSession } from './types'

vi.mock('./bridge', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./bridge')>()),
  invokeCommand: vi.fn(),
}))

const defaultRecipient = __KESTROVA_CONTACT_EMAIL__

function useNative(options: Parameters<typeof fakeNative>[0] = {}) {
  const native = fakeNative(options)
  vi.mocked(invokeCommand).mockImplementation(native.invoke as typeof invokeCommand)
  return native
}

function notice() {
  return screen.getAllByRole('status')[0].textContent
}

async function startApp() {
  render(<WorkspaceApp />)
  // start-up has ended once the notice leaves its first text
  await waitFor(() => expect(notice()).not.toMatch(/^(Starting local workspace|Preparing device identity)$/))
}

async function signedIn(options: Parameters<typeof fakeNative>[0] = {}) {
  setOnline(false)
  const native = useNative({ stored: makeSession(), ...options })
  await startApp()
  setOnline(true)
  return native
}

function openView(label: string) {
  fireEvent.click(within(screen.getByRole('navigation', { name: 'Workspace navigation' })).getByText(label))
}

function type(label: string, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } })
}

beforeEach(() => {
  setOnline(true)
})

describe('start-up', () => {
  it('without a stored session shows the sign-in screen and the initialized snapshot', async () => {
    const native = useNative()
    const portal = fakePortal({})
    await startApp()
    expect(notice()).toBe('Sign in with your Kestrova ID to activate this device')
    expect(screen.getByRole('button', { name: /Connect this device/ })).toBeEnabled()
    expect(native.names()).toEqual(['get_device_identity', 'load_cloud_session', 'initialize_workspace'])
    expect(portal.requests).toEqual([])
  })

  it('shows "Preparing device identity" and a disabled button until the identity arrives', async () => {
    let release: (value: unknown) => void = () => {}
    vi.mocked(invokeCommand).mockImplementation(
      () => new Promise((resolve) => (release = resolve)) as ReturnType<typeof invokeCommand>,
    )
    render(<WorkspaceApp />)
    expect(notice()).toBe('Preparing device identity')
    expect(screen.getByRole('button', { name: /Connect this device/ })).toBeDisabled()
    await act(async () => release(identity))
    expect(notice()).toBe('Starting local workspace')
    expect(screen.getByRole('button', { name: /Connect this device/ })).toBeEnabled()
  })

  it.each([
    {
      path: 'a stored session while offline',
      online: false,
      status: undefined,
      shell: true,
      message: 'Local workspace ready',
      portalCalls: 0,
    },
    {
      path: 'a stored session online whose token the portal refuses',
      online: true,
      status: { status: 401, statusText: 'Unauthorized', body: { error: 'Token expired' } },
      shell: true,
      message: 'Local workspace is not ready: Error: Token expired',
      portalCalls: 1,
    },
    {
      path: 'a stored session online with an unreachable portal',
      online: true,
      status: new TypeError('Load failed'),
      shell: true,
      message: 'Local workspace is not ready: Load failed',
      portalCalls: 1,
    },
    {
      path: 'a stored session online that the portal accepts',
      online: true,
      status: { body: { account: { kestrovaEmail: 'fresh@kestrova.com' } } },
      shell: true,
      message: 'Local workspace ready',
      portalCalls: 1,
    },
  ])('with $path', async ({ online, status, shell, message, portalCalls }) => {
    setOnline(online)
    const native = useNative({ stored: makeSession() })
    const portal = fakePortal(status ? { '/offline/status': status } : {})
    await startApp()
    await waitFor(() => expect(notice()).toBe(message))
    expect(screen.queryByRole('navigation', { name: 'Workspace navigation' }) !== null).toBe(shell)
    expect(portal.requests).toHaveLength(portalCalls)
    // the workspace was loaded in every case
    expect(screen.getByText('Folders').parentElement).toHaveTextContent('5')
    if (portalCalls) {
      expect(portal.requests[0].url).toBe('https://portal.example.com/api/portal/offline/status')
      expect(portal.requests[0].headers).toEqual({ Authorization: 'Bearer token-1' })
    }
    if (status && 'body' in status && !('status' in status)) {
      expect(native.state.stored?.account).toEqual({ kestrovaEmail: 'fresh@kestrova.com' })
      expect(native.state.stored?.mailAccounts).toEqual(makeSession().mailAccounts)
    }
  })

  it.each([
    {
      failing: 'get_device_identity',
      text: 'Could not locate the user Documents folder.',
      after: [],
    },
    {
      failing: 'load_cloud_session',
      text: 'expected value at line 1 column 1',
      after: [],
    },
    {
      failing: 'initialize_workspace',
      text: 'Permission denied (os error 13)',
      after: [],
    },
  ])('when $failing fails the sign-in screen shows the failure', async ({ failing, text }) => {
    const native = useNative({ fail: { [failing]: text } })
    await startApp()
    expect(notice()).toBe(`Local workspace is not ready: ${text}`)
    const names = native.names()
    expect(names[names.length - 1]).toBe(failing)
    const button = screen.getByRole('button', { name: /Connect this device/ })
    if (failing === 'get_device_identity') expect(button).toBeDisabled()
    else expect(button).toBeEnabled()
  })

  it.each([
    [[{ address: 'mine@kestrova.com', provider: 'Kestrova Mail' }], 'mine@kestrova.com'],
    [[{ address: '', provider: 'Kestrova Mail' }], defaultRecipient],
    [[], defaultRecipient],
  ])('a stored session with mail accounts %j puts %s into the recipient', async (mailAccounts, expected) => {
    await signedIn({ stored: makeSession({ mailAccounts }) })
    openView('Mail')
    expect(screen.getByLabelText('To')).toHaveValue(expected)
  })

  it('keeps the stored base address in the sign-in form after a local sign-out', async () => {
    await signedIn({ stored: makeSession({ baseUrl: 'https://tenant.example.com' }) })
    openView('Settings')
    fireEvent.click(screen.getByRole('button', { name: /Sign out locally/ }))
    await screen.findByRole('button', { name: /Connect this device/ })
    expect(screen.getByLabelText('Kestrova cloud URL')).toHaveValue('https://tenant.example.com')
  })
})

describe('connectivity', () => {
  it('follows the online and offline events', async () => {
    await signedIn()
    const status = () => document.querySelector('.sidebar-status')!.textContent
    expect(status()).toBe('Offline')
    setOnline(true)
    act(() => void window.dispatchEvent(new Event('online')))
    expect(status()).toBe('Online')
    expect(document.querySelector('.connection-pill')).toHaveTextContent('Connected')
    setOnline(false)
    act(() => void window.dispatchEvent(new Event('offline')))
    expect(status()).toBe('Offline')
  })
})

describe('totals', () => {
  it.each([
    [[1, 0, 2], 3],
    [[], 0],
  ])('mailbox counts %j give a mail total of %i', (counts, total) => {
    const snapshot = makeSnapshot({
      mailboxes: counts.map((count, i) => ({ name: `M${i}`, count, unread: 0, sync_state: 'local' })),
    })
    expect(workspaceTotals(snapshot).mail).toBe(total)
  })

  it('the placeholder snapshot is waiting and empty', () => {
    expect(workspaceTotals(placeholderSnapshot)).toEqual({ folders: 0, documents: 0, mail: 0, queued: 0 })
    expect(placeholderSnapshot.status.initialized).toBe(false)
    expect('cloud_session' in placeholderSnapshot).toBe(false)
  })
})

describe('local actions', () => {
  it.each([
    { title: 'Budget', kind: 'Sheet', sent: 'spreadsheet', message: 'Budget created locally' },
    { title: '', kind: 'Text', sent: 'document', message: 'Document created locally' },
  ])('creating "$title" as $kind ends with "$message"', async ({ title, kind, sent, message }) => {
    const native = await signedIn()
    setOnline(false)
    openView('Office')
    type('File name', title)
    fireEvent.click(screen.getByRole('button', { name: kind }))
    fireEvent.click(screen.getByRole('button', { name: /Create file/ }))
    await waitFor(() => expect(notice()).toBe(message))
    expect(native.state.calls.find((c) => c.name === 'create_office_document')?.args).toEqual({ kind: sent, title })
    expect(native.names()).toContain('get_workspace_snapshot')
    expect(screen.getByLabelText('File name')).toHaveValue(title)
  })

  it('a failed creation shows the failure and does not refresh', async () => {
    const native = await signedIn({ fail: { create_office_document: 'Permission denied (os error 13)' } })
    openView('Office')
    fireEvent.click(screen.getByRole('button', { name: /Create file/ }))
    await waitFor(() => expect(notice()).toBe('Could not create document: Permission denied (os error 13)'))
    expect(native.names().filter((n) => n === 'get_workspace_snapshot')).toHaveLength(0)
  })

  it('queues a message and keeps the compose fields', async () => {
    const native = await signedIn()
    setOnline(false)
    openView('Mail')
    type('Subject', 'Status')
    fireEvent.click(screen.getByRole('button', { name: /Queue message/ }))
    await waitFor(() => expect(notice()).toBe('Message queued in offline outbox'))
    expect(native.state.calls.find((c) => c.name === 'queue_outbox_message')?.args).toEqual({
      to: 'mail@kestrova.com',
      subject: 'Status',
      body: 'Prepared while offline in Kestrova Offline Workspace.',
    })
    expect(screen.getByLabelText('Subject')).toHaveValue('Status')
  })

  it('an online refresh keeps a recipient the user typed', async () => {
    await signedIn()
    openView('Mail')
    type('To', 'someone@example.org')
    fireEvent.click(screen.getByRole('button', { name: 'Refresh workspace' }))
    await waitFor(() => expect(notice()).toBe('Workspace refreshed'))
    expect(screen.getByLabelText('To')).toHaveValue('someone@example.org')
  })

  it('a failing refresh after queueing still ends with the queued message', async () => {
    const native = await signedIn()
    setOnline(false)
    native.state.fail.get_workspace_snapshot = 'Is a directory (os error 21)'
    openView('Mail')
    fireEvent.click(screen.getByRole('button', { name: /Queue message/ }))
    await waitFor(() => expect(notice()).toBe('Message queued in offline outbox'))
  })

  it('a failed queue shows the failure', async () => {
    await signedIn({ fail: { queue_outbox_message: 'No space left on device (os error 28)' } })
    openView('Mail')
    fireEvent.click(screen.getByRole('button', { name: /Queue message/ }))
    await waitFor(() => expect(notice()).toBe('Could not queue message: No space left on device (os error 28)'))
  })
})

describe('refresh', () => {
  it('refreshes the session from the portal, then the snapshot', async () => {
    const native = await signedIn()
    const portal = fakePortal({ '/offline/status': { body: { offlineToken: 'other', mailAccounts: null } } })
    native.state.snapshot = makeSnapshot({ sync_queue: [] , documents: [] })
    fireEvent.click(screen.getByRole('button', { name: 'Refresh workspace' }))
    await waitFor(() => expect(notice()).toBe('Workspace refreshed'))
    expect(portal.requests).toHaveLength(1)
    // a token in the status reply is not used; a null member keeps the held one
    expect(native.state.stored?.offlineToken).toBe('token-1')
    expect(native.state.stored?.mailAccounts).toEqual(makeSession().mailAccounts)
    expect(screen.getByText('Documents').parentElement).toHaveTextContent('0')
  })

  it('an empty mail account list in the reply replaces the held one', async () => {
    const native = await signedIn()
    fakePortal({ '/offline/status': { body: { mailAccounts: [] } } })
    fireEvent.click(screen.getByRole('button', { name: 'Refresh workspace' }))
    await waitFor(() => expect(notice()).toBe('Workspace refreshed'))
    expect(native.state.stored?.mailAccounts).toEqual([])
    expect(screen.getByText('Mail items').parentElement).toHaveTextContent('Kestrova Mail')
  })

  it.each([
    ['a refusal with a JSON error', { status: 401, statusText: 'Unauthorized', body: { error: 'Token revoked' } }, 'Error: Token revoked'],
    ['a refusal without JSON', { status: 500, statusText: 'Internal Server Error', raw: 'boom' }, 'Error: Internal Server Error'],
    ['an unreachable portal', new TypeError('Load failed'), 'Load failed'],
  ])('%s keeps the snapshot and the session', async (_label, status, text) => {
    const native = await signedIn()
    fakePortal({ '/offline/status': status })
    native.state.snapshot = makeSnapshot({ documents: [] })
    fireEvent.click(screen.getByRole('button', { name: 'Refresh workspace' }))
    await waitFor(() => expect(notice()).toBe(`Could not refresh workspace: ${text}`))
    expect(native.names()).not.toContain('get_workspace_snapshot')
    expect(screen.getByText('Documents').parentElement).toHaveTextContent('1')
    expect(screen.getByRole('navigation', { name: 'Workspace navigation' })).toBeInTheDocument()
  })

  it('a failing snapshot keeps the previous one', async () => {
    const native = await signedIn()
    setOnline(false)
    native.state.fail.get_workspace_snapshot = 'Permission denied (os error 13)'
    fireEvent.click(screen.getByRole('button', { name: 'Refresh workspace' }))
    await waitFor(() => expect(notice()).toBe('Could not refresh workspace: Permission denied (os error 13)'))
  })

  it('two quick refreshes both finish with "Workspace refreshed"', async () => {
    const native = await signedIn()
    setOnline(false)
    const button = screen.getByRole('button', { name: 'Refresh workspace' })
    fireEvent.click(button)
    fireEvent.click(button)
    await waitFor(() => expect(native.names().filter((n) => n === 'get_workspace_snapshot')).toHaveLength(2))
    await waitFor(() => expect(notice()).toBe('Workspace refreshed'))
  })

  it('never sends the token over plain http to another computer', async () => {
    const native = await signedIn({ stored: makeSession({ baseUrl: 'http://portal.example.com' }) })
    const portal = fakePortal({ '/offline/status': { body: {} } })
    fireEvent.click(screen.getByRole('button', { name: 'Refresh workspace' }))
    await waitFor(() => expect(notice()).toMatch(/^Could not refresh workspace: .*https:\/\//))
    expect(portal.requests).toEqual([])
    expect(native.names()).not.toContain('save_cloud_session')
  })
})

describe('sign-in', () => {
  async function signInWith(base: string, routes: Parameters<typeof fakePortal>[0]) {
    const native = useNative()
    const portal = fakePortal(routes)
    await startApp()
    type('Kestrova cloud URL', base)
    type('Kestrova ID', 'user@kestrova.com')
    type('Password', 'secret')
    fireEvent.click(screen.getByRole('button', { name: /Connect this device/ }))
    return { native, portal }
  }

  it('posts the request to the trimmed address and stores the session', async () => {
    Object.defineProperty(window.navigator, 'platform', { value: '', configurable: true })
    const reply = {
      offlineToken: 'tok-9',
      user: { id: 'u', email: 'user@kestrova.com', name: 'U' },
      account: { kestrovaEmail: 'user@kestrova.com' },
      mailAccounts: [{ address: 'user@mail.kestrova.com', provider: 'Kestrova Mail' }],
    }
    const { native, portal } = await signInWith('http://127.0.0.1:8787//', { '/offline/auth/login': { body: reply } })
    await waitFor(() => expect(notice()).toBe('Kestrova ID connected to this offline workspace'))
    expect(portal.requests).toHaveLength(1)
    const [request] = portal.requests
    expect(request.url).toBe('http://127.0.0.1:8787/api/portal/offline/auth/login')
    expect(request.method).toBe('POST')
    expect(request.headers).toEqual({ 'Content-Type': 'application/json' })
    expect(request.body).toBe(
      JSON.stringify({
        email: 'user@kestrova.com',
        password: 'secret',
        deviceId: identity.deviceId,
        deviceName: identity.deviceName,
        devicePublicKey: identity.devicePublicKey,
        platform: 'desktop',
        appVersion: '0.1.0',
      }),
    )
    const stored = native.state.stored as CloudSession
    expect(stored.baseUrl).toBe('http://127.0.0.1:8787')
    expect(stored.offlineToken).toBe('tok-9')
    expect(stored.device).toEqual({})
    expect(stored.services).toEqual({})
    // the reload after sign-in makes no portal call
    expect(native.names().slice(-2)).toEqual(['save_cloud_session', 'get_workspace_snapshot'])
    openView('Mail')
    expect(screen.getByLabelText('To')).toHaveValue('user@mail.kestrova.com')
  })

  it('a reply with only a token stores the defaults', async () => {
    const { native } = await signInWith('https://portal.example.com', {
      '/offline/auth/login': { body: { offlineToken: 'tok' } },
    })
    await waitFor(() => expect(notice()).toBe('Kestrova ID connected to this offline workspace'))
    expect(native.state.stored).toMatchObject({
      user: { id: '', email: '', name: '' },
      account: { kestrovaEmail: '' },
      device: {},
      mailAccounts: [],
      services: {},
    })
  })

  it.each([
    ['a refusal with a JSON error', { status: 401, statusText: 'Unauthorized', body: { error: 'Invalid email or password' } }, 'Error: Invalid email or password'],
    ['a refusal without JSON', { status: 502, statusText: 'Bad Gateway', raw: '<html>' }, 'Error: Bad Gateway'],
    ['an unreachable portal', new TypeError('Load failed'), 'Load failed'],
    [
      'a reply without a token',
      { body: { user: { email: 'x' } } },
      'invalid args `session` for command `save_cloud_session`: missing field `offlineToken` at line 1 column 2',
    ],
  ])('%s keeps the password and stores nothing', async (_label, reply, text) => {
    const { native } = await signInWith('https://portal.example.com/', { '/offline/auth/login': reply })
    await waitFor(() => expect(notice()).toBe(`Could not sign in: ${text}`))
    expect(native.state.stored).toBeNull()
    expect(screen.getByLabelText('Password')).toHaveValue('secret')
  })

  it.each(['http://portal.example.com', 'http://192.168.0.5:8787', 'portal.example.com', 'file:///etc/passwd'])(
    'refuses %s without sending anything',
    async (base) => {
      const { native, portal } = await signInWith(base, { '/offline/auth/login': { body: { offlineToken: 't' } } })
      await waitFor(() => expect(notice()).toMatch(/^Could not sign in: The portal address .*https:\/\//))
      expect(portal.requests).toEqual([])
      expect(native.names()).not.toContain('save_cloud_session')
      expect(screen.getByLabelText('Password')).toHaveValue('secret')
    },
  )

  it('a failed reload after sign-in still ends connected', async () => {
    const native = useNative()
    fakePortal({ '/offline/auth/login': { body: { offlineToken: 'tok' } } })
    await startApp()
    native.state.fail.get_workspace_snapshot = 'Permission denied (os error 13)'
    fireEvent.click(screen.getByRole('button', { name: /Connect this device/ }))
    await waitFor(() => expect(notice()).toBe('Kestrova ID connected to this offline workspace'))
  })

  it('asks to wait while the identity is being prepared', async () => {
    const native = useNative({ fail: { get_device_identity: 'Could not locate the user Documents folder.' } })
    const portal = fakePortal({})
    await startApp()
    fireEvent.submit(screen.getByRole('button', { name: /Connect this device/ }).closest('form')!)
    await waitFor(() => expect(notice()).toBe('Device identity is still being prepared'))
    expect(portal.requests).toEqual([])
    expect(native.names()).toEqual(['get_device_identity'])
  })
})

describe('local sign-out', () => {
  it('clears the session, makes no portal call and reloads the snapshot', async () => {
    const native = await signedIn()
    const portal = fakePortal({})
    openView('Settings')
    fireEvent.click(screen.getByRole('button', { name: /Sign out locally/ }))
    await waitFor(() => expect(notice()).toBe('Workspace refreshed'))
    expect(screen.getByRole('button', { name: /Connect this device/ })).toBeInTheDocument()
    expect(native.state.stored).toBeNull()
    expect(portal.requests).toEqual([])
  })

  it('a failing reload replaces the signed-out message with its failure', async () => {
    const native = await signedIn()
    native.state.fail.get_workspace_snapshot = 'Permission denied (os error 13)'
    openView('Settings')
    fireEvent.click(screen.getByRole('button', { name: /Sign out locally/ }))
    await waitFor(() => expect(notice()).toBe('Could not refresh workspace: Permission denied (os error 13)'))
  })

  it('a failure to clear keeps the session and says so', async () => {
    await signedIn({ fail: { clear_cloud_session: 'Permission denied (os error 13)' } })
    openView('Settings')
    fireEvent.click(screen.getByRole('button', { name: /Sign out locally/ }))
    await waitFor(() => expect(notice()).toBe('Could not sign out locally: Permission denied (os error 13)'))
    expect(screen.getByRole('navigation', { name: 'Workspace navigation' })).toBeInTheDocument()
  })
})

describe('support requests', () => {
  async function openSupport(options: Parameters<typeof fakeNative>[0] = {}) {
    const native = await signedIn(options)
    openView('Support')
    type('Summary', 'Export hangs')
    type('Details', 'The export never finishes.')
    type('Expected behavior', 'A file')
    return native
  }

  function submit() {
    fireEvent.submit(screen.getByRole('button', { name: /Submit to Kestrova support|Submitting/ }).closest('form')!)
  }

  it('posts the ticket with the token, the fields and the environment, then clears the texts', async () => {
    const portal = fakePortal({ '/offline/support/tickets': { body: { ticket: { ticketKey: 'KST-42' } } } })
    await openSupport()
    fireEvent.change(screen.getByLabelText('Request type'), { target: { value: 'feature' } })
    fireEvent.change(screen.getByLabelText('Severity'), { target: { value: 'high' } })
    submit()
    await waitFor(() => expect(notice()).toBe('KST-42 submitted to Kestrova support'))
    const [request] = portal.requests
    expect(request.url).toBe('https://portal.example.com/api/portal/offline/support/tickets')
    expect(request.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer token-1' })
    const body = JSON.parse(request.body!)
    expect(Object.keys(body)).toEqual([
      'issueType',
      'severity',
      'title',
      'description',
      'reproductionSteps',
      'expectedBehavior',
      'actualBehavior',
      'environment',
      'tags',
    ])
    expect(body).toMatchObject({
      issueType: 'feature',
      severity: 'high',
      title: 'Export hangs',
      description: 'The export never finishes.',
      reproductionSteps: '',
      expectedBehavior: 'A file',
      actualBehavior: '',
      tags: ['offline-workspace', 'feature'],
    })
    expect(body.environment).toEqual({
      appVersion: '0.1.0',
      platform: 'desktop',
      online: true,
      rootDir: makeSnapshot().root_dir,
      officeAdapter: makeSnapshot().status.office_adapter,
      mailAdapter: makeSnapshot().status.mail_adapter,
      syncAdapter: makeSnapshot().status.sync_adapter,
    })
    expect(screen.getByLabelText('Summary')).toHaveValue('')
    expect(screen.getByLabelText('Expected behavior')).toHaveValue('')
    expect(screen.getByLabelText('Request type')).toHaveValue('feature')
    expect(screen.getByLabelText('Severity')).toHaveValue('high')
  })

  it.each([
    [{ ticket: { ticketKey: '' } }],
    [{ ticket: null }],
    [{}],
  ])('a reply %j ends with "Support ticket submitted"', async (reply) => {
    fakePortal({ '/offline/support/tickets': { body: reply } })
    await openSupport()
    submit()
    await waitFor(() => expect(notice()).toBe('Support ticket submitted to Kestrova support'))
  })

  it.each([
    ['a refusal', { status: 403, statusText: 'Forbidden', body: { error: 'Device blocked' } }, 'Error: Device blocked'],
    ['an unreachable portal', new TypeError('Load failed'), 'Load failed'],
  ])('%s keeps the fields', async (_label, reply, text) => {
    fakePortal({ '/offline/support/tickets': reply })
    await openSupport()
    submit()
    await waitFor(() => expect(notice()).toBe(`Could not submit support request: ${text}`))
    expect(screen.getByLabelText('Summary')).toHaveValue('Export hangs')
    expect(screen.getByRole('button', { name: /Submit to Kestrova support/ })).toBeEnabled()
  })

  it('offline, it asks for a connection and sends nothing', async () => {
    const portal = fakePortal({})
    await openSupport()
    setOnline(false)
    submit()
    await waitFor(() =>
      expect(notice()).toBe('Support requests need an internet connection. Please try again when online.'),
    )
    expect(portal.requests).toEqual([])
  })

  it('guards against a second submission while one is in flight', async () => {
    let answer: (reply: { body: unknown }) => void = () => {}
    const portal = fakePortal({
      '/offline/support/tickets': () => new Promise((resolve) => (answer = resolve)),
    })
    await openSupport()
    submit()
    const button = await screen.findByRole('button', { name: /Submitting\.\.\./ })
    expect(button).toBeDisabled()
    submit()
    await waitFor(() => expect(notice()).toBe('Support request is already being submitted'))
    expect(portal.requests).toHaveLength(1)
    await act(async () => answer({ body: { ticket: { ticketKey: 'KST-7' } } }))
    await waitFor(() => expect(notice()).toBe('KST-7 submitted to Kestrova support'))
    expect(screen.getByRole('button', { name: /Submit to Kestrova support/ })).toBeEnabled()
  })

  it('two submissions in the same tick send one request', async () => {
    const portal = fakePortal({ '/offline/support/tickets': { body: {} } })
    await openSupport()
    act(() => {
      submit()
      submit()
    })
    await waitFor(() => expect(notice()).toBe('Support ticket submitted to Kestrova support'))
    expect(portal.requests).toHaveLength(1)
  })

  it('never sends the token over plain http to another computer', async () => {
    const portal = fakePortal({ '/offline/support/tickets': { body: {} } })
    await openSupport({ stored: makeSession({ baseUrl: 'http://portal.example.com' }) })
    submit()
    await waitFor(() => expect(notice()).toMatch(/^Could not submit support request: .*https:\/\//))
    expect(portal.requests).toEqual([])
    expect(screen.getByRole('button', { name: /Submit to Kestrova support/ })).toBeEnabled()
  })
})
