import type { FormEvent } from 'react'
import { firstMailAccount } from '../portal'
import type { CloudSession, WorkspaceSnapshot } from '../types'
import { LockIcon, MailIcon, SendIcon } from './icons'
import { mailboxIcon } from './navigation'
import { Panel } from './shared'

export interface MailForm {
  mailTo: string
  mailSubject: string
  mailBody: string
  setMailTo: (value: string) => void
  setMailSubject: (value: string) => void
  setMailBody: (value: string) => void
  queueMail: (event?: FormEvent) => void
}

export function MailView({
  snapshot,
  session,
  form,
}: {
  snapshot: WorkspaceSnapshot
  session: CloudSession
  form: MailForm
}) {
  const account = firstMailAccount(session)
  return (
    <div className="content-grid">
      <Panel title="Mail accounts" badge="Primary locked">
        {account && (
          <div className="account-strip">
            <MailIcon size={22} aria-hidden="true" />
            <div>
              <strong>{account.address}</strong>
              <span>{account.provider || 'This account'} cannot be removed from this workspace.</span>
            </div>
            <LockIcon size={18} aria-hidden="true" />
          </div>
        )}
        <ul className="mailbox-list">
          {snapshot.mailboxes.map((mailbox) => {
            const Icon = mailboxIcon(mailbox.name)
            return (
              <li className="mailbox-item" key={mailbox.name}>
                <span className="mailbox-icon">
                  <Icon size={19} aria-hidden="true" />
                </span>
                <div className="row-text">
                  <strong>{mailbox.name}</strong>
                  <span>{mailbox.sync_state}</span>
                </div>
                <span className="row-value">{mailbox.count}</span>
              </li>
            )
          })}
        </ul>
      </Panel>
      <Panel title="Compose" badge="Outbox queue">
        <form className="compose-form" onSubmit={form.queueMail}>
          <label>
            To
            <input type="text" value={form.mailTo} onChange={(event) => form.setMailTo(event.target.value)} />
          </label>
          <label>
            Subject
            <input
              type="text"
              value={form.mailSubject}
              onChange={(event) => form.setMailSubject(event.target.value)}
            />
          </label>
          <label>
            Message
            <textarea rows={8} value={form.mailBody} onChange={(event) => form.setMailBody(event.target.value)} />
          </label>
          <button className="primary-button" type="submit">
            <SendIcon size={18} aria-hidden="true" />
            Queue message
          </button>
        </form>
      </Panel>
    </div>
  )
}
