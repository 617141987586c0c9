// Build settings, filled in by the build from build-settings.json or from
// the native build's environment (see vite.config.ts).
export const defaultPortalUrl: string = __KESTROVA_PORTAL_URL__
export const defaultRecipient: string = __KESTROVA_CONTACT_EMAIL__

export const appVersion = '0.1.0'
export const productName = 'Kestrova Offline Workspace'
export const wordmark = 'Kestrova'
