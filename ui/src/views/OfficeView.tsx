import type { FormEvent } from 'react'
import type { DocumentKind, WorkspaceSnapshot } from '../types'
import { PenIcon } from './icons'
import { DocumentList, Panel } from './shared'

export interface OfficeForm {
  documentTitle: string
  documentKind: DocumentKind
  setDocumentTitle: (value: string) => void
  setDocumentKind: (value: DocumentKind) => void
  createDocument: (event?: FormEvent) => void
}

const kinds: { kind: DocumentKind; label: string }[] = [
  { kind: 'document', label: 'Text' },
  { kind: 'spreadsheet', label: 'Sheet' },
  { kind: 'presentation', label: 'Slides' },
]

export function OfficeView({ snapshot, form }: { snapshot: WorkspaceSnapshot; form: OfficeForm }) {
  return (
    <div className="content-grid">
      <Panel title="New OpenDocument file" badge="Editing enabled">
        <form className="compose-form" onSubmit={form.createDocument}>
          <label>
            File name
            <input
              type="text"
              value={form.documentTitle}
              onChange={(event) => form.setDocumentTitle(event.target.value)}
            />
          </label>
          <div className="segmented" role="group" aria-label="Document type">
            {kinds.map(({ kind, label }) => (
              <button
                key={kind}
                type="button"
                className={kind === form.documentKind ? 'active' : undefined}
                aria-pressed={kind === form.documentKind}
                onClick={() => form.setDocumentKind(kind)}
              >
                {label}
              </button>
            ))}
          </div>
          <button className="primary-button" type="submit">
            <PenIcon size={18} aria-hidden="true" />
            Create file
          </button>
        </form>
      </Panel>
      <Panel title="Office files">
        <DocumentList documents={snapshot.documents} />
      </Panel>
    </div>
  )
}
