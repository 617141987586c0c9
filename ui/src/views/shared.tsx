import type { ReactNode } from 'react'
import type { LucideIcon } from 'lucide-react'
import { formatModified, formatSize } from '../format'
import type { DocumentSummary } from '../types'
import { FileTextIcon } from './icons'

// "local_pending" reads "local pending"; the stylesheet capitalises each word.
export function stateText(state: string): string {
  return state.replace('_', ' ')
}

export function Panel({
  title,
  badge,
  className = 'panel',
  children,
}: {
  title: string
  badge?: string
  className?: string
  children?: ReactNode
}) {
  return (
    <section className={className}>
      <div className="panel-heading">
        <h2>{title}</h2>
        {badge !== undefined && <span className="status-badge">{badge}</span>}
      </div>
      {children}
    </section>
  )
}

export function DocumentList({ documents }: { documents: DocumentSummary[] }) {
  if (documents.length === 0) return <p className="empty-state">No local documents yet.</p>
  return (
    <ul className="document-list">
      {documents.map((document) => (
        <li className="document-row" key={document.path}>
          <FileTextIcon size={22} aria-hidden="true" />
          <div className="row-text">
            <strong>{document.name}</strong>
            <span>
              {document.kind} · {formatSize(document.size_bytes)} · {formatModified(document.modified_at)}
            </span>
          </div>
          <span className="row-value">{stateText(document.sync_state)}</span>
        </li>
      ))}
    </ul>
  )
}

export function MetricCard({
  icon: Icon,
  label,
  value,
  detail,
}: {
  icon: LucideIcon
  label: string
  value: number
  detail: string
}) {
  return (
    <article className="metric-card">
      <Icon size={23} aria-hidden="true" />
      <span className="metric-label">{label}</span>
      <strong className="metric-value">{value}</strong>
      <small className="metric-detail" title={detail}>
        {detail}
      </small>
    </article>
  )
}

export function AdapterCard({ icon: Icon, title, detail }: { icon: LucideIcon; title: string; detail: string }) {
  return (
    <article className="adapter-card">
      <Icon size={22} aria-hidden="true" />
      <div>
        <h3>{title}</h3>
        <p>{detail}</p>
      </div>
    </article>
  )
}
