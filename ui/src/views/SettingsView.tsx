import { accountEmail, firstMailAddress } from '../portal'
import type { CloudSession, WorkspaceSnapshot } from '../types'
import { LogOutIcon } from './icons'
import { Panel } from './shared'

export function SettingsView({
  snapshot,
  session,
  disconnectDevice,
}: {
  snapshot: WorkspaceSnapshot
  session: CloudSession
  disconnectDevice: () => void
}) {
  return (
    <div className="content-grid">
      <Panel title="Kestrova account" className="panel settings-panel">
        <dl className="settings-list">
          <dt>Kestrova ID</dt>
          <dd>{accountEmail(session)}</dd>
          <dt>Local workspace</dt>
          <dd>{snapshot.root_dir}</dd>
          <dt>Mail account</dt>
          <dd>{firstMailAddress(session) || 'Not connected'}</dd>
        </dl>
        <button className="secondary-button" type="button" onClick={() => disconnectDevice()}>
          <LogOutIcon size={18} aria-hidden="true" />
          Sign out locally
        </button>
      </Panel>
    </div>
  )
}
