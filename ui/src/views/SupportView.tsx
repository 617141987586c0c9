import type { FormEvent } from 'react'
import { isOnline, platformName, type SupportFields } from '../portal'
import { BugIcon, RefreshCwIcon } from './icons'
import { Panel } from './shared'

export interface SupportForm extends SupportFields {
  supportSubmitting: boolean
  setSupportType: (value: string) => void
  setSupportSeverity: (value: string) => void
  setSupportTitle: (value: string) => void
  setSupportDescription: (value: string) => void
  setSupportSteps: (value: string) => void
  setSupportExpected: (value: string) => void
  setSupportActual: (value: string) => void
  submitSupportRequest: (event?: FormEvent) => void
}

export function SupportView({ form }: { form: SupportForm }) {
  return (
    <div className="content-grid">
      <Panel title="Report a bug or request a feature" badge="Tracked by Kestrova">
        <p className="panel-intro">
          Send Offline Workspace issues directly to Kestrova support with the app and device context needed for
          troubleshooting.
        </p>
        <form className="compose-form support-form" onSubmit={form.submitSupportRequest}>
          <label>
            Request type
            <select value={form.supportType} onChange={(event) => form.setSupportType(event.target.value)}>
              <option value="bug">Bug report</option>
              <option value="feature">Feature request</option>
              <option value="support">Support question</option>
            </select>
          </label>
          <label>
            Severity
            <select value={form.supportSeverity} onChange={(event) => form.setSupportSeverity(event.target.value)}>
              <option value="normal">Normal</option>
              <option value="low">Low</option>
              <option value="high">High</option>
              <option value="critical">Critical</option>
            </select>
          </label>
          <label>
            Summary
            <input
              type="text"
              required
              minLength={5}
              maxLength={180}
              value={form.supportTitle}
              onChange={(event) => form.setSupportTitle(event.target.value)}
            />
          </label>
          <label>
            Details
            <textarea
              rows={6}
              required
              minLength={10}
              maxLength={10000}
              value={form.supportDescription}
              onChange={(event) => form.setSupportDescription(event.target.value)}
            />
          </label>
          <label>
            Steps to reproduce
            <textarea
              rows={4}
              maxLength={5000}
              value={form.supportSteps}
              onChange={(event) => form.setSupportSteps(event.target.value)}
            />
          </label>
          <div className="support-two-column">
            <label>
              Expected behavior
              <textarea
                rows={4}
                maxLength={3000}
                value={form.supportExpected}
                onChange={(event) => form.setSupportExpected(event.target.value)}
              />
            </label>
            <label>
              Actual behavior
              <textarea
                rows={4}
                maxLength={3000}
                value={form.supportActual}
                onChange={(event) => form.setSupportActual(event.target.value)}
              />
            </label>
          </div>
          <p className="support-note">Do not include passwords, recovery codes, or confidential document contents.</p>
          <button className="primary-button" type="submit" disabled={form.supportSubmitting}>
            {form.supportSubmitting ? (
              <>
                <RefreshCwIcon size={18} aria-hidden="true" />
                Submitting...
              </>
            ) : (
              <>
                <BugIcon size={18} aria-hidden="true" />
                Submit to Kestrova support
              </>
            )}
          </button>
        </form>
      </Panel>
      <Panel title="What gets attached" badge="Diagnostics">
        <dl className="diagnostic-list">
          <div>
            <dt>Application</dt>
            <dd>Kestrova Offline Workspace 0.1.0</dd>
          </div>
          <div>
            <dt>Device</dt>
            <dd>{platformName()}</dd>
          </div>
          <div>
            <dt>Connection</dt>
            <dd>{isOnline() ? 'Online' : 'Offline'}</dd>
          </div>
        </dl>
      </Panel>
    </div>
  )
}
