// First start on a fresh machine: the sign-in screen, the seeded workspace
// and the device identity.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { openScenario, workspaceFiles, workspaceFolders, workspaceRoot, ws } from '../lib/harness.mjs'

// The build's contact address (CTest passes the CMake setting).
const contactEmail =
  process.env.KESTROVA_CONTACT_EMAIL ||
  JSON.parse(readFileSync(new URL('../../../build-settings.json', import.meta.url), 'utf8')).contactEmail
let scenario
let app
before(async () => {
  assert.equal(existsSync(workspaceRoot), false, 'the machine starts without a workspace')
  scenario = await openScenario('01-first-start')
  app = await scenario.start()
})
after(() => scenario?.close())

test('the sign-in screen asks to activate the device', async () => {
  await app.waitForNotice('Sign in with your Kestrova ID to activate this device')
  assert.equal(await app.screen(), 'sign-in')
  assert.equal(await app.text('.login-card h1'), 'Sign in with your Kestrova ID')
  assert.equal(await app.disabled({ css: 'button', text: 'Connect this device' }), false)
  await app.screenshot('sign-in')
})

test('the workspace holds its twelve folders and exactly the three seed files', () => {
  assert.deepEqual(workspaceFolders(), [
    'Documents', 'Mail', 'Mail/Archive', 'Mail/Attachments', 'Mail/Drafts', 'Mail/Inbox', 'Mail/Outbox',
    'Mail/Sent', 'Mail/Trash', 'Metadata', 'SyncQueue', 'Shared', 'Templates',
  ].sort())
  const files = workspaceFiles()
  assert.deepEqual([...files.keys()].sort(), [
    'Documents/Welcome to Kestrova Offline.odt',
    'Mail/Drafts/Welcome draft.eml',
    'Metadata/README.txt',
    'Metadata/device.json',
  ])
  assert.equal(
    files.get('Metadata/README.txt').toString(),
    'Kestrova Offline Workspace stores local files, mail, and sync metadata here.\n',
  )
  assert.equal(
    files.get('Mail/Drafts/Welcome draft.eml').toString(),
    `To: ${contactEmail}\nSubject: Draft from Kestrova Offline\nX-Kestrova-Offline: draft\n\n` +
      'This draft is stored locally and will remain available while offline.',
  )
  // An OpenDocument package starts with its uncompressed mimetype entry.
  const welcome = files.get('Documents/Welcome to Kestrova Offline.odt')
  assert.equal(welcome.subarray(0, 2).toString(), 'PK')
  assert.match(welcome.subarray(30, 100).toString('latin1'), /^mimetypeapplication\/vnd\.oasis\.opendocument\.text/)
})

test('device.json holds the identity the page uses', async () => {
  const text = readFileSync(ws('Metadata', 'device.json'), 'utf8')
  const identity = JSON.parse(text)
  assert.deepEqual(Object.keys(identity), ['deviceId', 'deviceName', 'devicePublicKey'])
  assert.match(identity.deviceId, /^ksw-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
  assert.match(identity.devicePublicKey, /^kestrova-device-key-[0-9a-f-]{36}$/)
  assert.equal(text, JSON.stringify(identity, null, 2))
})
