import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { fireEvent, render, screen, within } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { makeSession, makeSnapshot, setOnline, welcomeDocument } from '../test/fakes'
import type { CloudSession, ViewKey, WorkspaceSnapshot } from '../types'
import { workspaceTotals } from '../WorkspaceApp'
import { BrandMark } from './BrandMark'
import { mailboxIcon, navigationItems, viewTitle } from './navigation'
import { Shell, type ShellProps } from './Shell'
import { SignInScreen } from './SignInScreen'
import { ArchiveIcon, InboxIcon, MailIcon, PenLineIcon, SendIcon } from './icons'

function renderShell(view: ViewKey, session: CloudSession = makeSession(), snapshot: WorkspaceSnapshot = makeSnapshot(), extra: Partial<ShellProps> = {}) {
  const noop = vi.fn()
  const props: ShellProps = {
    activeView: view,
    setActiveView: noop,
    snapshot,
    totals: workspaceTotals(snapshot),
    session,
    online: true,
    statusMessage: 'Local workspace ready',
    refreshWorkspace: noop,
    mail: {
      mailTo: 'a@b.c',
      mailSubject: 's',
      mailBody: 'b',
      setMailTo: noop,
      setMailSubject: noop,
      setMailBody: noop,
      queueMail: noop,
    },
    office: {
      documentTitle: 'Untitled',
      documentKind: 'spreadsheet',
      setDocumentTitle: noop,
      setDocumentKind: noop,
      createDocument: noop,
    },
    support: {
      supportType: 'bug',
      supportSeverity: 'normal',
      supportTitle: '',
      supportDescription: '',
      supportSteps: '',
      supportExpected: '',
      supportActual: '',
      supportSubmitting: false,
      setSupportType: noop,
      setSupportSeverity: noop,
      setSupportTitle: noop,
      setSupportDescription: noop,
      setSupportSteps: noop,
      setSupportExpected: noop,
      setSupportActual: noop,
      submitSupportRequest: noop,
    },
    disconnectDevice: noop,
    ...extra,
  }
  return render(<Shell {...props} />)
}

describe('navigation', () => {
  it('lists the seven views in order and titles unknown keys "Workspace"', () => {
    expect(navigationItems.map((item) => item.label)).toEqual([
      'Workspace',
      'Mail',
      'Files',
      'Office',
      'Sync',
      'Support',
      'Settings',
    ])
    expect(viewTitle('sync')).toBe('Sync')
    expect(viewTitle('nowhere')).toBe('Workspace')
    expect(viewTitle('toString')).toBe('Workspace')
  })

  it.each([
    ['Inbox', InboxIcon],
    ['Sent', SendIcon],
    ['Drafts', PenLineIcon],
    ['Archive', ArchiveIcon],
    ['Trash', ArchiveIcon],
    ['Outbox', SendIcon],
    ['Spam', MailIcon],
    ['constructor', MailIcon],
  ])('mailbox %s has its icon', (name, icon) => {
    expect(mailboxIcon(name)).toBe(icon)
  })

  it('marks the current view and switches on click', () => {
    const setActiveView = vi.fn()
    renderShell('files', makeSession(), makeSnapshot(), { setActiveView })
    const nav = screen.getByRole('navigation', { name: 'Workspace navigation' })
    expect(within(nav).getByRole('button', { name: 'Files' })).toHaveClass('active')
    expect(within(nav).getByRole('button', { name: 'Mail' })).not.toHaveClass('active')
    fireEvent.click(within(nav).getByRole('button', { name: 'Support' }))
    expect(setActiveView).toHaveBeenCalledWith('support')
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Files')
  })
})

describe('top bar and sidebar', () => {
  it.each([
    ['the account e-mail', { kestrovaEmail: 'acct@kestrova.com' }, { email: 'user@kestrova.com' }, 'acct@kestrova.com'],
    ['the user e-mail when the account one is empty', { kestrovaEmail: '' }, { email: 'user@kestrova.com' }, 'user@kestrova.com'],
    ['the icon alone when both are empty', { kestrovaEmail: '' }, { email: '' }, ''],
    ['the icon alone for objects of another shape', 'acct', 42, ''],
  ])('the account pill shows %s', (_label, account, user, text) => {
    const { container } = renderShell('workspace', makeSession({ account, user }))
    const pill = container.querySelector('.account-pill')!
    expect(pill.textContent).toBe(text)
    expect(pill.querySelector('svg')).not.toBeNull()
  })

  it.each([
    [true, 'Online', 'Connected', 'status-dot online'],
    [false, 'Offline', 'Offline', 'status-dot offline'],
  ])('online=%s shows %s and %s', (online, sidebar, pill, dot) => {
    const { container } = renderShell('workspace', makeSession(), makeSnapshot(), { online })
    expect(container.querySelector('.sidebar-status')).toHaveTextContent(sidebar)
    expect(container.querySelector('.connection-pill')).toHaveTextContent(pill)
    expect(container.querySelector('.status-dot')!.className).toBe(dot)
  })

  it('names the refresh button and the navigation', () => {
    renderShell('workspace')
    expect(screen.getByRole('button', { name: 'Refresh workspace' })).toHaveClass('icon-button')
    expect(screen.getByRole('status')).toHaveTextContent('Local workspace ready')
  })
})

describe('workspace view', () => {
  it.each([
    ['the first mail address', makeSession(), 'mail@kestrova.com'],
    ['"Kestrova Mail" without mail accounts', makeSession({ mailAccounts: [] }), 'Kestrova Mail'],
    ['"Kestrova Mail" for an empty address', makeSession({ mailAccounts: [{ address: '' }] }), 'Kestrova Mail'],
  ])('the mail card shows %s', (_label, session, detail) => {
    renderShell('workspace', session)
    const card = screen.getByText('Mail items').closest('.metric-card')!
    expect(card).toHaveTextContent(`Mail items3${detail}`)
  })

  it('shows the totals, the root and three adapter texts', () => {
    renderShell('workspace')
    const summary = screen.getByRole('region', { name: 'Workspace summary' })
    expect(summary).toHaveTextContent(`Folders5${makeSnapshot().root_dir}`)
    expect(summary).toHaveTextContent('Documents1OpenDocument-first')
    expect(summary).toHaveTextContent('Queued sync0Files and outbox')
    expect(screen.getByText('Kestrova ID required')).toBeInTheDocument()
    expect(screen.queryByText('planned: SQLCipher/keychain envelope')).toBeNull()
    expect(screen.getByText('Files remain local.')).toBeInTheDocument()
  })
})

describe('mail view', () => {
  it('shows the account strip and the mailboxes', () => {
    const { container } = renderShell('mail')
    expect(container.querySelector('.account-strip')).toHaveTextContent(
      'mail@kestrova.comKestrova Mail cannot be removed from this workspace.',
    )
    const rows = [...container.querySelectorAll('.mailbox-item')].map((row) => row.textContent)
    expect(rows).toEqual(['Inboxlocal1', 'Draftslocal0', 'Outboxqueued2'])
  })

  it('has no account strip without mail accounts', () => {
    const { container } = renderShell('mail', makeSession({ mailAccounts: [] }))
    expect(container.querySelector('.account-strip')).toBeNull()
  })
})

describe('files, office and sync views', () => {
  it('lists folders and documents with formatted size, time and state', () => {
    const snapshot = makeSnapshot({
      documents: [
        { ...welcomeDocument, name: 'A.ods', kind: 'spreadsheet', size_bytes: 1048576, sync_state: 'local_pending' },
        { ...welcomeDocument, path: '/ws/b', name: 'B.odt', sync_state: 'remote_change_pending' },
      ],
    })
    const { container } = renderShell('files', makeSession(), snapshot)
    expect(container.querySelectorAll('.folder-row')).toHaveLength(5)
    expect(screen.getByText('2 local')).toHaveClass('status-badge')
    const rows = container.querySelectorAll('.document-row')
    expect(rows[0]).toHaveTextContent('A.odsspreadsheet · 1.0 MB · newlocal pending')
    expect(rows[1].querySelector('.row-value')!.textContent).toBe('remote change_pending')
  })

  it.each([
    ['files', 'No local documents yet.'],
    ['office', 'No local documents yet.'],
    ['sync', 'No queued sync work.'],
  ] as const)('the %s view shows its empty note', (view, note) => {
    renderShell(view, makeSession(), makeSnapshot({ documents: [], sync_queue: [] }))
    expect(screen.getByText(note)).toHaveClass('empty-state')
  })

  it('marks the chosen document kind', () => {
    renderShell('office')
    const group = screen.getByRole('group', { name: 'Document type' })
    expect(within(group).getByRole('button', { name: 'Sheet' })).toHaveClass('active')
    expect(within(group).getByRole('button', { name: 'Text' })).not.toHaveClass('active')
  })

  it('lists sync jobs in snapshot order', () => {
    const job = { id: 'j', kind: 'mail_send', title: 'Send Hello', detail: 'Queued', created_at: 5, state: 'queued' }
    const snapshot = makeSnapshot({ sync_queue: [job, { ...job, title: 'Upload A.odt', created_at: 5 }] })
    const { container } = renderShell('sync', makeSession(), snapshot)
    expect([...container.querySelectorAll('.sync-row')].map((row) => row.textContent)).toEqual([
      'Send HelloQueuedqueued',
      'Upload A.odtQueuedqueued',
    ])
  })
})

describe('settings view', () => {
  it.each([
    ['the mail address', makeSession(), 'mail@kestrova.com'],
    ['"Not connected" without accounts', makeSession({ mailAccounts: [] }), 'Not connected'],
    ['"Not connected" for an empty address', makeSession({ mailAccounts: [{ address: '', provider: 'x' }] }), 'Not connected'],
  ])('shows %s', (_label, session, mail) => {
    const { container } = renderShell('settings', session)
    expect([...container.querySelectorAll('.settings-list dd')].map((dd) => dd.textContent)).toEqual([
      'account@kestrova.com',
      makeSnapshot().root_dir,
      mail,
    ])
  })
})

describe('support view', () => {
  it('carries the field constraints', () => {
    renderShell('support')
    const attrs = (label: string) => {
      const field = screen.getByLabelText(label)
      return [field.hasAttribute('required'), field.getAttribute('minlength'), field.getAttribute('maxlength')]
    }
    expect(attrs('Summary')).toEqual([true, '5', '180'])
    expect(attrs('Details')).toEqual([true, '10', '10000'])
    expect(attrs('Steps to reproduce')).toEqual([false, null, '5000'])
    expect(attrs('Expected behavior')).toEqual([false, null, '3000'])
    expect(attrs('Actual behavior')).toEqual([false, null, '3000'])
  })

  it.each([
    [true, 'Online'],
    [false, 'Offline'],
  ])('diagnostics read the connectivity when drawn (%s)', (online, text) => {
    setOnline(online)
    const { container } = renderShell('support')
    expect([...container.querySelectorAll('.diagnostic-list dd')].map((dd) => dd.textContent)).toEqual([
      'Kestrova Offline Workspace 0.1.0',
      'desktop',
      text,
    ])
  })
})

describe('sign-in screen', () => {
  const base = {
    baseUrl: 'https://portal.kestrova.com',
    email: '',
    password: '',
    statusMessage: 'Local workspace is not ready: Could not locate the user Documents folder.',
    setBaseUrl: vi.fn(),
    setEmail: vi.fn(),
    setPassword: vi.fn(),
    loginWithKestrova: vi.fn(),
  }

  it.each([
    ['while starting', null, false, 'Preparing device identity', true],
    ['after a failed identity', null, true, base.statusMessage, true],
  ])('%s shows the right notice', (_label, deviceIdentity, startupDone, text, disabled) => {
    render(<SignInScreen {...base} deviceIdentity={deviceIdentity} startupDone={startupDone} />)
    expect(screen.getByRole('status')).toHaveTextContent(text)
    expect(screen.getByRole('button', { name: /Connect this device/ }).hasAttribute('disabled')).toBe(disabled)
  })
})

describe('BrandMark', () => {
  it('draws the mark as a labelled image', () => {
    const { container } = render(<BrandMark />)
    const svg = screen.getByRole('img', { name: 'Kestrova' })
    expect(svg.getAttribute('viewBox')).toBe('0 0 128 88')
    expect([...container.querySelectorAll('svg > *')].map((shape) => shape.tagName)).toEqual([
      'path',
      'circle',
      'circle',
      'circle',
      'line',
      'line',
      'line',
    ])
  })
})

describe('kestrova-mark.svg', () => {
  it('draws the same shapes as BrandMark', () => {
    const file = readFileSync(resolve(process.cwd(), 'public/kestrova-mark.svg'), 'utf8')
    const svg = new DOMParser().parseFromString(file, 'image/svg+xml').documentElement
    expect(svg.getAttribute('viewBox')).toBe('0 0 128 88')
    expect(svg.getAttribute('role')).toBe('img')
    expect(svg.getAttribute('aria-label')).toContain('Kestrova')
    const { container } = render(<BrandMark />)
    const attrs = (el: Element) =>
      [...el.attributes]
        .map((a) => [a.name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`), a.value])
        .filter(([name]) => name !== 'xmlns')
        .sort()
    const fileShapes = [...svg.children].map((el) => [el.tagName, attrs(el)])
    const drawn = [...container.querySelectorAll('svg > *')].map((el) => [el.tagName, attrs(el)])
    expect(drawn).toEqual(fileShapes)
  })
})
