declare const __KESTROVA_CONTACT_EMAIL__: string
declare const __KESTROVA_PORTAL_URL__: string

interface KestrovaIpc {
  invoke(name: string, args: unknown): Promise<unknown>
}

interface Window {
  __kestrovaIpc?: KestrovaIpc
}
