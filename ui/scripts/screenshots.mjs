#!/usr/bin/env node
// Photographs the built page in headless Chromium with a fake desktop shell
// (the eight commands answered from memory) against the development portal.
// Usage: node scripts/screenshots.mjs [output-folder]
// The page must be built first (npm run build writes ../dist).
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { extname, join, normalize, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { startPortal } from '../../tools/dev-portal/server.mjs'

const here = fileURLToPath(new URL('.', import.meta.url))
const distDir = resolve(here, '../../dist')
const outDir = resolve(process.argv[2] ?? resolve(here, '../../build/screenshots/chromium'))
const browserPath = process.env.CHROMIUM ?? '/usr/bin/chromium'

if (!existsSync(join(distDir, 'index.html'))) {
  console.error(`No built page in ${distDir}: run "npm run build" in ui/ first.`)
  process.exit(1)
}
if (!existsSync(browserPath)) {
  console.error(`No Chromium at ${browserPath}: install the Debian package "chromium" (scripts/install-deps.sh).`)
  process.exit(1)
}
mkdirSync(outDir, { recursive: true })

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' }

// Serves dist/ on loopback the way the desktop shell serves its assets:
// unknown paths are answered with the page.
function serveDist() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    let file = normalize(join(distDir, path))
    if (!file.startsWith(distDir) || !existsSync(file) || path.endsWith('/')) file = join(distDir, 'index.html')
    res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' })
    res.end(readFileSync(file))
  })
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)))
}

const now = Math.floor(Date.now() / 1000)
const root = '/home/dana/Documents/Kestrova Offline Workspace'
const doc = (name, kind, size, age) => ({
  name,
  kind,
  path: `${root}/Documents/${name}`,
  size_bytes: size,
  modified_at: now - age,
  sync_state: 'local_pending',
})
const snapshot = {
  root_dir: root,
  folders: [
    { name: 'Documents', path: `${root}/Documents`, item_count: 4 },
    { name: 'Templates', path: `${root}/Templates`, item_count: 0 },
    { name: 'Shared', path: `${root}/Shared`, item_count: 0 },
    { name: 'Mail', path: `${root}/Mail`, item_count: 7 },
    { name: 'SyncQueue', path: `${root}/SyncQueue`, item_count: 3 },
  ],
  documents: [
    doc('Quarterly plan.ods', 'spreadsheet', 14336, 600),
    doc('Board update.odp', 'presentation', 1572864, 7200),
    doc('Field notes.odt', 'document', 9216, 86400),
    doc('Welcome to Kestrova Offline.odt', 'document', 7475, 172800),
  ],
  mailboxes: [
    { name: 'Inbox', count: 0, unread: 0, sync_state: 'local' },
    { name: 'Sent', count: 0, unread: 0, sync_state: 'local' },
    { name: 'Drafts', count: 1, unread: 0, sync_state: 'local' },
    { name: 'Archive', count: 0, unread: 0, sync_state: 'local' },
    { name: 'Trash', count: 0, unread: 0, sync_state: 'local' },
    { name: 'Outbox', count: 1, unread: 0, sync_state: 'queued' },
  ],
  sync_queue: [
    { id: `file_upload-${now - 600}`, kind: 'file_upload', title: 'Upload Quarterly plan.ods', detail: 'Created offline and waiting for Kestrova Files sync.', created_at: now - 600, state: 'queued' },
    { id: `mail_send-${now - 3600}`, kind: 'mail_send', title: 'Send Offline workspace update', detail: 'Queued in the offline outbox for Stalwart JMAP/SMTP delivery.', created_at: now - 3600, state: 'queued' },
    { id: `file_upload-${now - 7200}`, kind: 'file_upload', title: 'Upload Board update.odp', detail: 'Created offline and waiting for Kestrova Files sync.', created_at: now - 7200, state: 'queued' },
  ],
  status: {
    initialized: true,
    encryption_status: 'planned: SQLCipher/keychain envelope',
    identity_status: 'signed in as demo@kestrova.com',
    office_adapter: 'OpenDocument editing enabled for text, spreadsheet and presentation files',
    mail_adapter: 'Kestrova Mail account connected and locked as primary',
    sync_adapter: 'ready for Kestrova Files and Mail sync adapters',
  },
  cloud_session: null,
}

// Runs in the page before its own scripts: the shell's bridge, from memory.
function fakeShell({ snapshot, session }) {
  const identity = {
    deviceId: 'ksw-6f1c2a4e-8d3b-4f7a-9c21-5e0b7d3a9f12',
    deviceName: 'dana-laptop',
    devicePublicKey: 'kestrova-device-key-2b9e7c1d-4a6f-4e8b-b3d5-0c7f1a2e9d84',
  }
  let stored = session
  window.__kestrovaIpc = {
    async invoke(name, args) {
      switch (name) {
        case 'get_device_identity':
          return identity
        case 'load_cloud_session':
          return stored
        case 'initialize_workspace':
        case 'get_workspace_snapshot':
          return snapshot
        case 'save_cloud_session':
          stored = { ...args.session, savedAt: Math.floor(Date.now() / 1000) }
          return stored
        case 'clear_cloud_session':
          stored = null
          return null
        default:
          return null
      }
    },
  }
}

const views = ['Workspace', 'Mail', 'Files', 'Office', 'Sync', 'Support', 'Settings']
const sizes = [
  { tag: '1280', width: 1280, height: 820, views },
  { tag: '1000', width: 1000, height: 820, views: ['Workspace', 'Files'] },
  { tag: '700', width: 700, height: 1000, views },
]

const portal = await startPortal({ port: 0 })
const site = await serveDist()
const pageUrl = `http://127.0.0.1:${site.address().port}/`
const login = await fetch(`${portal.url}/api/portal/offline/auth/login`, {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ email: 'demo@kestrova.com', password: 'offline-demo', deviceId: 'ksw-x', deviceName: 'x', devicePublicKey: 'k', platform: 'Linux', appVersion: '0.1.0' }),
}).then((r) => r.json())
const { offlineToken, ...portalObjects } = login
const session = { baseUrl: portal.url, offlineToken, ...portalObjects, savedAt: now }

const userDataDir = mkdtempSync(join(tmpdir(), 'kestrova-chromium-'))
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: browserPath,
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
  viewport: { width: 1280, height: 820 },
})
const saved = []
try {
  const page = context.pages()[0] ?? (await context.newPage())
  const problems = []
  page.on('pageerror', (error) => problems.push(error.message))
  page.on('console', (message) => message.type() === 'error' && problems.push(message.text()))

  for (const { tag, width, height, views: wanted } of sizes) {
    await page.setViewportSize({ width, height })

    // The sign-in screen: no stored session.
    await page.addInitScript(fakeShell, { snapshot, session: null })
    await page.goto(pageUrl)
    await page.getByText('Sign in with your Kestrova ID to activate this device').waitFor()
    const signInFile = join(outDir, `sign-in-${tag}.png`)
    await page.screenshot({ path: signInFile, fullPage: tag === '700' })
    saved.push(signInFile)

    if (tag === '1280') {
      // A plain-http address of another computer is refused before anything is sent.
      await page.getByLabel('Kestrova cloud URL').fill('http://portal.example.com')
      await page.getByLabel('Kestrova ID').fill('demo@kestrova.com')
      await page.getByLabel('Password').fill('offline-demo')
      await page.getByRole('button', { name: 'Connect this device' }).click()
      await page.getByText(/^Could not sign in: /).waitFor()
      const refusedFile = join(outDir, `sign-in-refused-${tag}.png`)
      await page.screenshot({ path: refusedFile })
      saved.push(refusedFile)

      // Signing in against the development portal works end to end.
      await page.getByLabel('Kestrova cloud URL').fill(portal.url)
      await page.getByRole('button', { name: 'Connect this device' }).click()
      await page.getByText('Kestrova ID connected to this offline workspace').waitFor()
    }

    // The shell: a stored session refreshed from the development portal.
    await context.clearCookies()
    const fresh = await context.newPage()
    await fresh.setViewportSize({ width, height })
    fresh.on('pageerror', (error) => problems.push(error.message))
    await fresh.addInitScript(fakeShell, { snapshot, session })
    await fresh.goto(pageUrl)
    await fresh.getByText('Local workspace ready').waitFor()
    for (const view of wanted) {
      await fresh.getByRole('navigation', { name: 'Workspace navigation' }).getByRole('button', { name: view }).click()
      await fresh.getByRole('heading', { level: 1, name: view }).waitFor()
      const file = join(outDir, `${view.toLowerCase()}-${tag}.png`)
      await fresh.screenshot({ path: file, fullPage: tag === '700' })
      saved.push(file)
    }
    await fresh.close()
  }
  if (problems.length) {
    console.error(`The page reported errors:\n${problems.join('\n')}`)
    process.exitCode = 1
  }
} finally {
  await context.close()
  rmSync(userDataDir, { recursive: true, force: true })
  site.close()
  await portal.close()
}
console.log(`Saved ${saved.length} screenshots in ${outDir}`)
