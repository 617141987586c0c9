// Top-level component: holds every piece of page state, runs start-up and
// the local and portal actions, and picks the screen to show.
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react'
import { failureText, invokeCommand } from './bridge'
import {
  buildCloudSession,
  firstMailAddress,
  isOnline,
  requestLogin,
  requestStatus,
  requestSupportTicket,
  ticketKeyOf,
} from './portal'
import { defaultPortalUrl, defaultRecipient } from './settings'
import type {
  CloudSession,
  DeviceIdentity,
  DocumentKind,
  ViewKey,
  WorkspaceSnapshot,
  WorkspaceTotals,
} from './types'
import { SignInScreen } from './views/SignInScreen'
import { Shell } from './views/Shell'

export const placeholderSnapshot: WorkspaceSnapshot = {
  root_dir: 'Kestrova Offline Workspace',
  folders: [],
  documents: [],
  mailboxes: [],
  sync_queue: [],
  status: {
    initialized: false,
    encryption_status: 'waiting',
    identity_status: 'waiting',
    office_adapter: 'waiting',
    mail_adapter: 'waiting',
    sync_adapter: 'waiting',
  },
}

export function workspaceTotals(snapshot: WorkspaceSnapshot): WorkspaceTotals {
  return {
    folders: snapshot.folders.length,
    documents: snapshot.documents.length,
    mail: snapshot.mailboxes.reduce((sum, mailbox) => sum + mailbox.count, 0),
    queued: snapshot.sync_queue.length,
  }
}

export function WorkspaceApp() {
  const [activeView, setActiveView] = useState<ViewKey>('workspace')
  const [snapshot, setSnapshot] = useState<WorkspaceSnapshot>(placeholderSnapshot)
  const [statusMessage, setStatusMessage] = useState('Starting local workspace')
  const [online, setOnline] = useState(isOnline)
  const [deviceIdentity, setDeviceIdentity] = useState<DeviceIdentity | null>(null)
  const [session, setSession] = useState<CloudSession | null>(null)
  const [startupDone, setStartupDone] = useState(false)
  const [baseUrl, setBaseUrl] = useState(defaultPortalUrl)
  const [email, setEmail] = useState('')
  const [password, setPassword] = useState('')
  const [documentTitle, setDocumentTitle] = useState('Untitled')
  const [documentKind, setDocumentKind] = useState<DocumentKind>('document')
  const [mailTo, setMailTo] = useState(defaultRecipient)
  const [mailSubject, setMailSubject] = useState('Offline workspace update')
  const [mailBody, setMailBody] = useState('Prepared while offline in Kestrova Offline Workspace.')
  const [supportType, setSupportType] = useState('bug')
  const [supportSeverity, setSupportSeverity] = useState('normal')
  const [supportTitle, setSupportTitle] = useState('')
  const [supportDescription, setSupportDescription] = useState('')
  const [supportSteps, setSupportSteps] = useState('')
  const [supportExpected, setSupportExpected] = useState('')
  const [supportActual, setSupportActual] = useState('')
  const [supportSubmitting, setSupportSubmitting] = useState(false)
  // Mirrors supportSubmitting for the guard, so that two submissions in
  // the same tick cannot both pass it before React redraws.
  const supportInFlight = useRef(false)

  const totals = useMemo(() => workspaceTotals(snapshot), [snapshot])

  const storePortalSession = useCallback(
    async (base: string, token: unknown, reply: Record<string, unknown>, previous: CloudSession | null) => {
      const record = buildCloudSession(base, token, reply, previous)
      const stored = await invokeCommand<CloudSession>('save_cloud_session', { session: record })
      setSession(stored)
      // The account's address becomes the recipient, unless the user has typed
      // another one: a background refresh must not overwrite what was typed.
      const address = firstMailAddress(stored)
      const untouched = [defaultRecipient, previous ? firstMailAddress(previous) : '']
      if (address !== '') setMailTo((current) => (untouched.includes(current) ? address : current))
      return stored
    },
    [],
  )

  const refreshPortalStatus = useCallback(
    async (current: CloudSession, previous: CloudSession | null) => {
      const reply = await requestStatus(current)
      return storePortalSession(current.baseUrl, current.offlineToken, reply, previous)
    },
    [storePortalSession],
  )

  // `withPortal` is false for the reload that follows a sign-in or a
  // local sign-out.
  const refreshWorkspace = useCallback(
    async (held: CloudSession | null, withPortal = true) => {
      try {
        if (withPortal && held && isOnline()) await refreshPortalStatus(held, held)
        const next = await invokeCommand<WorkspaceSnapshot>('get_workspace_snapshot')
        setSnapshot(next)
        setStatusMessage('Workspace refreshed')
      } catch (failure) {
        setStatusMessage(`Could not refresh workspace: ${failureText(failure)}`)
      }
    },
    [refreshPortalStatus],
  )

  const bootstrapWorkspace = useCallback(async () => {
    try {
      setDeviceIdentity(await invokeCommand<DeviceIdentity>('get_device_identity'))
      const stored = await invokeCommand<CloudSession | null>('load_cloud_session')
      if (stored) {
        setSession(stored)
        setBaseUrl(stored.baseUrl)
        setMailTo(firstMailAddress(stored) || defaultRecipient)
      }
      setSnapshot(await invokeCommand<WorkspaceSnapshot>('initialize_workspace'))
      setStatusMessage(
        stored ? 'Local workspace ready' : 'Sign in with your Kestrova ID to activate this device',
      )
      if (stored && isOnline()) await refreshPortalStatus(stored, stored)
    } catch (failure) {
      setStatusMessage(`Local workspace is not ready: ${failureText(failure)}`)
    } finally {
      setStartupDone(true)
    }
  }, [refreshPortalStatus])

  const started = useRef(false)
  useEffect(() => {
    if (started.current) return
    started.current = true
    void bootstrapWorkspace()
  }, [bootstrapWorkspace])

  useEffect(() => {
    const update = () => setOnline(isOnline())
    window.addEventListener('online', update)
    window.addEventListener('offline', update)
    return () => {
      window.removeEventListener('online', update)
      window.removeEventListener('offline', update)
    }
  }, [])

  const createDocument = async (event?: FormEvent) => {
    event?.preventDefault()
    try {
      await invokeCommand('create_office_document', { kind: documentKind, title: documentTitle })
    } catch (failure) {
      setStatusMessage(`Could not create document: ${failureText(failure)}`)
      return
    }
    await refreshWorkspace(session)
    setStatusMessage(`${documentTitle || 'Document'} created locally`)
  }

  const queueMail = async (event?: FormEvent) => {
    event?.preventDefault()
    try {
      await invokeCommand('queue_outbox_message', { to: mailTo, subject: mailSubject, body: mailBody })
    } catch (failure) {
      setStatusMessage(`Could not queue message: ${failureText(failure)}`)
      return
    }
    await refreshWorkspace(session)
    setStatusMessage('Message queued in offline outbox')
  }

  const loginWithKestrova = async (event?: FormEvent) => {
    event?.preventDefault()
    if (!deviceIdentity) {
      setStatusMessage('Device identity is still being prepared')
      return
    }
    try {
      const reply = await requestLogin({ baseUrl, email, password, identity: deviceIdentity })
      await storePortalSession(baseUrl, reply.offlineToken, reply, session)
    } catch (failure) {
      setStatusMessage(`Could not sign in: ${failureText(failure)}`)
      return
    }
    setPassword('')
    await refreshWorkspace(null, false)
    setStatusMessage('Kestrova ID connected to this offline workspace')
  }

  const disconnectDevice = async () => {
    try {
      await invokeCommand('clear_cloud_session')
    } catch (failure) {
      // The session stays held and stored; say so rather than fail silently.
      setStatusMessage(`Could not sign out locally: ${failureText(failure)}`)
      return
    }
    setSession(null)
    setStatusMessage('Signed out locally. Files remain on this device.')
    await refreshWorkspace(null, false)
  }

  const submitSupportRequest = async (event?: FormEvent) => {
    event?.preventDefault()
    if (!session) {
      setStatusMessage('Sign in with Kestrova ID before sending support requests')
      return
    }
    if (!isOnline()) {
      setStatusMessage('Support requests need an internet connection. Please try again when online.')
      return
    }
    if (supportInFlight.current) {
      setStatusMessage('Support request is already being submitted')
      return
    }
    supportInFlight.current = true
    setSupportSubmitting(true)
    try {
      const reply = await requestSupportTicket(
        session,
        {
          supportType,
          supportSeverity,
          supportTitle,
          supportDescription,
          supportSteps,
          supportExpected,
          supportActual,
        },
        snapshot,
      )
      setSupportTitle('')
      setSupportDescription('')
      setSupportSteps('')
      setSupportExpected('')
      setSupportActual('')
      setStatusMessage(`${ticketKeyOf(reply) || 'Support ticket'} submitted to Kestrova support`)
    } catch (failure) {
      setStatusMessage(`Could not submit support request: ${failureText(failure)}`)
    } finally {
      supportInFlight.current = false
      setSupportSubmitting(false)
    }
  }

  if (!session) {
    return (
      <SignInScreen
        baseUrl={baseUrl}
        email={email}
        password={password}
        statusMessage={statusMessage}
        deviceIdentity={deviceIdentity}
        startupDone={startupDone}
        setBaseUrl={setBaseUrl}
        setEmail={setEmail}
        setPassword={setPassword}
        loginWithKestrova={loginWithKestrova}
      />
    )
  }

  return (
    <Shell
      activeView={activeView}
      setActiveView={setActiveView}
      snapshot={snapshot}
      totals={totals}
      session={session}
      online={online}
      statusMessage={statusMessage}
      refreshWorkspace={() => refreshWorkspace(session)}
      mail={{ mailTo, mailSubject, mailBody, setMailTo, setMailSubject, setMailBody, queueMail }}
      office={{ documentTitle, documentKind, setDocumentTitle, setDocumentKind, createDocument }}
      support={{
        supportType,
        supportSeverity,
        supportTitle,
        supportDescription,
        supportSteps,
        supportExpected,
        supportActual,
        supportSubmitting,
        setSupportType,
        setSupportSeverity,
        setSupportTitle,
        setSupportDescription,
        setSupportSteps,
        setSupportExpected,
        setSupportActual,
        submitSupportRequest,
      }}
      disconnectDevice={disconnectDevice}
    />
  )
}
