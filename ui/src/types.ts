// Records exchanged with the native side. Native records keep their
// snake_case keys; records shaped by the cloud portal use camelCase.

export interface FolderSummary {
  name: string
  path: string
  item_count: number
}

export interface DocumentSummary {
  name: string
  kind: string
  path: string
  size_bytes: number
  modified_at: number
  sync_state: string
}

export interface MailboxSummary {
  name: string
  count: number
  unread: number
  sync_state: string
}

export interface SyncJob {
  id: string
  kind: string
  title: string
  detail: string
  created_at: number
  state: string
}

export interface WorkspaceStatus {
  initialized: boolean
  encryption_status: string
  identity_status: string
  office_adapter: string
  mail_adapter: string
  sync_adapter: string
}

export interface WorkspaceSnapshot {
  root_dir: string
  folders: FolderSummary[]
  documents: DocumentSummary[]
  mailboxes: MailboxSummary[]
  sync_queue: SyncJob[]
  status: WorkspaceStatus
  cloud_session?: CloudSession | null
}

export interface DeviceIdentity {
  deviceId: string
  deviceName: string
  devicePublicKey: string
}

export interface CloudSession {
  baseUrl: string
  offlineToken: string
  user: unknown
  account: unknown
  device: unknown
  mailAccounts: unknown[]
  services: unknown
  savedAt: number
}

export interface WorkspaceTotals {
  folders: number
  documents: number
  mail: number
  queued: number
}

export type ViewKey = 'workspace' | 'mail' | 'files' | 'office' | 'sync' | 'support' | 'settings'

export type DocumentKind = 'document' | 'spreadsheet' | 'presentation'
