import { firstMailAddress } from '../portal'
import { wordmark } from '../settings'
import type { CloudSession, WorkspaceSnapshot, WorkspaceTotals } from '../types'
import {
  CloudIcon,
  FileTextIcon,
  FolderOpenIcon,
  MailIcon,
  RefreshCwIcon,
  ShieldCheckIcon,
} from './icons'
import { AdapterCard, MetricCard } from './shared'

export function WorkspaceView({
  snapshot,
  totals,
  session,
}: {
  snapshot: WorkspaceSnapshot
  totals: WorkspaceTotals
  session: CloudSession
}) {
  return (
    <div className="view-stack">
      <section className="hero-panel">
        <div>
          <p className="eyebrow">Local-first office collaboration</p>
          <h2>Files remain local.</h2>
          <p>
            Work on local files, keep your Kestrova Mail account attached, and sync back to {wordmark} when the
            connection returns.
          </p>
        </div>
        <div className="hero-orbit" aria-hidden="true">
          <CloudIcon size={54} />
        </div>
      </section>
      <section className="metric-grid" aria-label="Workspace summary">
        <MetricCard icon={FolderOpenIcon} label="Folders" value={totals.folders} detail={snapshot.root_dir} />
        <MetricCard icon={FileTextIcon} label="Documents" value={totals.documents} detail="OpenDocument-first" />
        <MetricCard
          icon={MailIcon}
          label="Mail items"
          value={totals.mail}
          detail={firstMailAddress(session) || 'Kestrova Mail'}
        />
        <MetricCard icon={RefreshCwIcon} label="Queued sync" value={totals.queued} detail="Files and outbox" />
      </section>
      <section className="panel-grid">
        <AdapterCard icon={ShieldCheckIcon} title="Identity" detail={snapshot.status.identity_status} />
        <AdapterCard icon={FileTextIcon} title="Office" detail={snapshot.status.office_adapter} />
        <AdapterCard icon={MailIcon} title="Mail" detail={snapshot.status.mail_adapter} />
      </section>
    </div>
  )
}
