// Office: three documents made through the form with real typing, on disk,
// opened by LibreOffice, and listed in the Files, Office and Sync views.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { openScenario, signIn, ws } from '../lib/harness.mjs'

const run = promisify(execFile)
let scenario
let app
before(async () => {
  scenario = await openScenario('03-office')
  app = await scenario.start()
  await app.waitForNotice('Sign in with your Kestrova ID to activate this device')
  await signIn(app, scenario.portal)
  await app.waitForNotice('Kestrova ID connected to this offline workspace')
  await app.navigate('Office')
})
after(() => scenario?.close())

// Kind button, typed title, status, file the title turns into.
const created = [
  ['Text', 'Q3 / Budget:  Final?', 'Q3 / Budget:  Final? created locally', 'Q3 - Budget- Final-.odt', 'application/vnd.oasis.opendocument.text'],
  ['Sheet', 'Budget 2027', 'Budget 2027 created locally', 'Budget 2027.ods', 'application/vnd.oasis.opendocument.spreadsheet'],
  ['Slides', '', 'Document created locally', 'Untitled.odp', 'application/vnd.oasis.opendocument.presentation'],
]

test('the form creates a Text, a Sheet and a Slides file, one without a title', async () => {
  for (const [kind, title, status] of created) {
    await app.click({ css: '.segmented button', text: kind })
    await app.type({ label: 'File name' }, title)
    await app.click({ css: 'button', text: 'Create file' })
    await app.waitForNotice(status)
    // The form keeps what was typed and chosen.
    assert.equal(await app.value({ label: 'File name' }), title)
    assert.equal(await app.text('.segmented button.active'), kind)
  }
  await app.screenshot('office')
})

test('the files are complete OpenDocument packages in Documents', () => {
  assert.deepEqual(
    readdirSync(ws('Documents')).sort(),
    ['Welcome to Kestrova Offline.odt', ...created.map((c) => c[3])].sort(),
  )
  for (const [, , , name, mimetype] of created) {
    const bytes = readFileSync(ws('Documents', name))
    assert.equal(bytes.subarray(30, 38).toString(), 'mimetype', name)
    assert.equal(bytes.subarray(38, 38 + mimetype.length).toString(), mimetype, name)
  }
})

test('LibreOffice opens the spreadsheet and converts it', { timeout: 90000 }, async () => {
  const out = mkdtempSync(join(tmpdir(), 'kestrova-e2e-office-'))
  try {
    await run('soffice', [
      `-env:UserInstallation=file://${out}/profile`, '--headless', '--norestore',
      '--convert-to', 'pdf', '--outdir', out, ws('Documents', 'Budget 2027.ods'),
    ], { timeout: 80000 })
    const pdf = join(out, 'Budget 2027.pdf')
    assert.ok(statSync(pdf).size > 500)
    assert.equal(readFileSync(pdf).subarray(0, 5).toString(), '%PDF-')
  } finally {
    rmSync(out, { recursive: true, force: true })
  }
})

test('the Office and Files views list the new files', async () => {
  const names = async () => (await app.driver.executeScript(
    'return [...document.querySelectorAll(".document-row strong")].map((e) => e.textContent)',
  )).sort()
  const expected = ['Welcome to Kestrova Offline.odt', ...created.map((c) => c[3])].sort()
  assert.deepEqual(await names(), expected)
  await app.navigate('Files')
  assert.deepEqual(await names(), expected)
  assert.equal(await app.badge('Recent documents'), '4 local')
  await app.screenshot('files')
})

test('the Sync view shows an upload job for each', async () => {
  await app.navigate('Sync')
  const rows = await app.driver.executeScript(
    'return [...document.querySelectorAll(".sync-row")].map((r) => [r.querySelector("strong").textContent, r.querySelector(".row-value").textContent])',
  )
  assert.deepEqual(
    rows.map(([title]) => title).sort(),
    created.map((c) => `Upload ${c[3]}`).sort(),
  )
  assert.ok(rows.every(([, state]) => state === 'queued'), JSON.stringify(rows))
  const jobs = readdirSync(ws('SyncQueue')).map((f) => JSON.parse(readFileSync(ws('SyncQueue', f), 'utf8')))
  assert.deepEqual(jobs.map((j) => j.kind), ['file_upload', 'file_upload', 'file_upload'])
  await app.screenshot('sync')
})
