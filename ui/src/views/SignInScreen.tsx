import type { FormEvent } from 'react'
import type { DeviceIdentity } from '../types'
import { BrandLockup } from './BrandMark'
import { KeyRoundIcon, ServerIcon } from './icons'

export interface SignInScreenProps {
  baseUrl: string
  email: string
  password: string
  statusMessage: string
  deviceIdentity: DeviceIdentity | null
  // Start-up has ended (well or not); a failed identity is then reported
  // with the status message instead of "Preparing device identity".
  startupDone: boolean
  setBaseUrl: (value: string) => void
  setEmail: (value: string) => void
  setPassword: (value: string) => void
  loginWithKestrova: (event?: FormEvent) => void
}

export function SignInScreen(props: SignInScreenProps) {
  const { deviceIdentity, startupDone } = props
  const notice = deviceIdentity || startupDone ? props.statusMessage : 'Preparing device identity'
  return (
    <main className="login-screen">
      <section className="login-card">
        <BrandLockup light />
        <p className="eyebrow">Managed desktop access</p>
        <h1>Sign in with your Kestrova ID</h1>
        <p className="login-intro">
          This workspace is linked to the Kestrova cloud platform. Your Kestrova Mail account is added
          automatically and remains the primary account.
        </p>
        <form className="compose-form" onSubmit={props.loginWithKestrova}>
          <label>
            Kestrova cloud URL
            <input
              type="text"
              value={props.baseUrl}
              onChange={(event) => props.setBaseUrl(event.target.value)}
              autoComplete="url"
              spellCheck={false}
            />
          </label>
          <label>
            Kestrova ID
            <input
              type="email"
              value={props.email}
              onChange={(event) => props.setEmail(event.target.value)}
              placeholder="you@kestrova.com"
              autoComplete="username"
            />
          </label>
          <label>
            Password
            <input
              type="password"
              value={props.password}
              onChange={(event) => props.setPassword(event.target.value)}
              autoComplete="current-password"
            />
          </label>
          <button className="primary-button" type="submit" disabled={!deviceIdentity}>
            <KeyRoundIcon size={18} aria-hidden="true" />
            Connect this device
          </button>
        </form>
        <div className="notice" role="status" aria-live="polite">
          <ServerIcon size={18} aria-hidden="true" />
          <span>{notice}</span>
        </div>
      </section>
    </main>
  )
}
