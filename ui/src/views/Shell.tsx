import { accountEmail } from '../portal'
import type { CloudSession, ViewKey, WorkspaceSnapshot, WorkspaceTotals } from '../types'
import { BrandLockup } from './BrandMark'
import { CircleCheckIcon, RefreshCwIcon, UserIcon, WifiIcon, WifiOffIcon } from './icons'
import { navigationItems, viewTitle } from './navigation'
import { FilesView } from './FilesView'
import { MailView, type MailForm } from './MailView'
import { OfficeView, type OfficeForm } from './OfficeView'
import { SettingsView } from './SettingsView'
import { SupportView, type SupportForm } from './SupportView'
import { SyncView } from './SyncView'
import { WorkspaceView } from './WorkspaceView'

export interface ShellProps {
  activeView: ViewKey
  setActiveView: (key: ViewKey) => void
  snapshot: WorkspaceSnapshot
  totals: WorkspaceTotals
  session: CloudSession
  online: boolean
  statusMessage: string
  refreshWorkspace: () => void
  mail: MailForm
  office: OfficeForm
  support: SupportForm
  disconnectDevice: () => void
}


export function Shell(props: ShellProps) {
  const { activeView, snapshot, session, online } = props
  return (
    <div className="app-shell">
      <aside className="sidebar">
        <BrandLockup />
        <nav className="nav-list" aria-label="Workspace navigation">
          {navigationItems.map(({ key, label, icon: Icon }) => (
            <button
              key={key}
              type="button"
              className={key === activeView ? 'active' : undefined}
              aria-current={key === activeView ? 'page' : undefined}
              onClick={() => props.setActiveView(key)}
            >
              <Icon size={19} strokeWidth={2.2} aria-hidden="true" />
              <span>{label}</span>
            </button>
          ))}
        </nav>
        <div className="sidebar-status">
          <span className={online ? 'status-dot online' : 'status-dot offline'} aria-hidden="true" />
          <strong>{online ? 'Online' : 'Offline'}</strong>
        </div>
      </aside>
      <main className="workspace-surface">
        <header className="topbar">
          <div>
            <p className="eyebrow">Kestrova Offline</p>
            <h1>{viewTitle(activeView)}</h1>
          </div>
          <div className="topbar-actions">
            <span className="account-pill">
              <UserIcon size={17} aria-hidden="true" />
              {accountEmail(session) && <span>{accountEmail(session)}</span>}
            </span>
            <span className="connection-pill">
              {online ? <WifiIcon size={17} aria-hidden="true" /> : <WifiOffIcon size={17} aria-hidden="true" />}
              {online ? 'Connected' : 'Offline'}
            </span>
            <button
              type="button"
              className="icon-button"
              aria-label="Refresh workspace"
              title="Refresh workspace"
              onClick={() => props.refreshWorkspace()}
            >
              <RefreshCwIcon size={18} aria-hidden="true" />
            </button>
          </div>
        </header>
        <div className="notice" role="status" aria-live="polite">
          <CircleCheckIcon size={18} aria-hidden="true" />
          <span>{props.statusMessage}</span>
        </div>
        {activeView === 'mail' ? (
          <MailView snapshot={snapshot} session={session} form={props.mail} />
        ) : activeView === 'files' ? (
          <FilesView snapshot={snapshot} />
        ) : activeView === 'office' ? (
          <OfficeView snapshot={snapshot} form={props.office} />
        ) : activeView === 'sync' ? (
          <SyncView snapshot={snapshot} />
        ) : activeView === 'support' ? (
          <SupportView form={props.support} />
        ) : activeView === 'settings' ? (
          <SettingsView snapshot={snapshot} session={session} disconnectDevice={props.disconnectDevice} />
        ) : (
          <WorkspaceView snapshot={snapshot} totals={props.totals} session={session} />
        )}
      </main>
    </div>
  )
}
