import type { WorkspaceSnapshot } from '../types'
import { RefreshCwIcon } from './icons'
import { Panel } from './shared'

export function SyncView({ snapshot }: { snapshot: WorkspaceSnapshot }) {
  return (
    <Panel title="Sync queue" badge="Ready" className="panel wide-panel">
      {snapshot.sync_queue.length === 0 ? (
        <p className="empty-state">No queued sync work.</p>
      ) : (
        <ul className="sync-list">
          {snapshot.sync_queue.map((job, index) => (
            <li className="sync-row" key={`${job.id}-${index}`}>
              <RefreshCwIcon size={20} aria-hidden="true" />
              <div className="row-text">
                <strong>{job.title}</strong>
                <span>{job.detail}</span>
              </div>
              <span className="row-value">{job.state}</span>
            </li>
          ))}
        </ul>
      )}
    </Panel>
  )
}
