import type { WorkspaceSnapshot } from '../types'
import { FolderOpenIcon } from './icons'
import { DocumentList, Panel } from './shared'

export function FilesView({ snapshot }: { snapshot: WorkspaceSnapshot }) {
  return (
    <div className="content-grid">
      <Panel title="Local folders" badge="Always accessible">
        <ul className="folder-list">
          {snapshot.folders.map((folder) => (
            <li className="folder-row" key={folder.path}>
              <FolderOpenIcon size={22} aria-hidden="true" />
              <div className="row-text">
                <strong>{folder.name}</strong>
                <span>{folder.path}</span>
              </div>
              <span className="row-value">{folder.item_count}</span>
            </li>
          ))}
        </ul>
      </Panel>
      <Panel title="Recent documents" badge={`${snapshot.documents.length} local`}>
        <DocumentList documents={snapshot.documents} />
      </Panel>
    </div>
  )
}
