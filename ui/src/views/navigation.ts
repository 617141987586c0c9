import type { LucideIcon } from 'lucide-react'
import {
  ArchiveIcon,
  FileTextIcon,
  FolderOpenIcon,
  InboxIcon,
  MailIcon,
  MessageSquareTextIcon,
  MonitorCheckIcon,
  PenLineIcon,
  RefreshCwIcon,
  SendIcon,
  SettingsIcon,
} from './icons'
import type { ViewKey } from '../types'

export interface NavigationItem {
  key: ViewKey
  label: string
  icon: LucideIcon
}

export const navigationItems: NavigationItem[] = [
  { key: 'workspace', label: 'Workspace', icon: MonitorCheckIcon },
  { key: 'mail', label: 'Mail', icon: MailIcon },
  { key: 'files', label: 'Files', icon: FolderOpenIcon },
  { key: 'office', label: 'Office', icon: FileTextIcon },
  { key: 'sync', label: 'Sync', icon: RefreshCwIcon },
  { key: 'support', label: 'Support', icon: MessageSquareTextIcon },
  { key: 'settings', label: 'Settings', icon: SettingsIcon },
]

export function viewTitle(key: string): string {
  return navigationItems.find((item) => item.key === key)?.label ?? 'Workspace'
}

const mailboxIcons: Record<string, LucideIcon> = {
  Inbox: InboxIcon,
  Sent: SendIcon,
  Drafts: PenLineIcon,
  Archive: ArchiveIcon,
  Trash: ArchiveIcon,
  Outbox: SendIcon,
}

export function mailboxIcon(name: string): LucideIcon {
  return Object.hasOwn(mailboxIcons, name) ? mailboxIcons[name] : MailIcon
}
