// Mail: a message typed into the compose form lands in the outbox as a
// message file and waits in the sync queue.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import { demo, openScenario, signIn, ws } from '../lib/harness.mjs'

const to = '  ops@example.com, lead@example.com '
const subject = ' Re: Quarter close '
const body = 'Hello team,\nthe figures are in the shared sheet.\n\n  Dana'
let scenario
let app
before(async () => {
  scenario = await openScenario('04-mail')
  app = await scenario.start()
  await app.waitForNotice('Sign in with your Kestrova ID to activate this device')
  await signIn(app, scenario.portal)
  await app.waitForNotice('Kestrova ID connected to this offline workspace')
  await app.navigate('Mail')
})
after(() => scenario?.close())

test('the compose form starts with the account address and queues the typed message', async () => {
  assert.equal(await app.value({ label: 'To' }), demo.email)
  await app.type({ label: 'To' }, to)
  await app.type({ label: 'Subject' }, subject)
  await app.type({ label: 'Message' }, body)
  await app.click({ css: 'button', text: 'Queue message' })
  await app.waitForNotice('Message queued in offline outbox')
  // The fields keep their values.
  assert.equal(await app.value({ label: 'Subject' }), subject)
  await app.screenshot('queued')
})

test('the .eml file in Mail/Outbox holds the typed texts', () => {
  assert.deepEqual(readdirSync(ws('Mail', 'Outbox')), ['Re- Quarter close.eml'])
  assert.equal(
    readFileSync(ws('Mail', 'Outbox', 'Re- Quarter close.eml'), 'utf8'),
    `To: ops@example.com, lead@example.com\nSubject: Re: Quarter close\nX-Kestrova-Offline: queued\n\n${body}`,
  )
})

test('the Outbox row counts it as queued and the Sync view shows its job', async () => {
  const rows = await app.driver.executeScript(
    'return [...document.querySelectorAll(".mailbox-item")].map((r) => [...r.querySelectorAll("strong, .row-text span, .row-value")].map((e) => e.textContent))',
  )
  assert.deepEqual(rows, [
    ['Inbox', 'local', '0'],
    ['Sent', 'local', '0'],
    ['Drafts', 'local', '1'],
    ['Archive', 'local', '0'],
    ['Trash', 'local', '0'],
    ['Outbox', 'queued', '1'],
  ])
  await app.navigate('Workspace')
  assert.equal(
    await app.driver.executeScript(
      'return [...document.querySelectorAll(".metric-card")].find((c) => c.querySelector(".metric-label").textContent === "Mail items").querySelector(".metric-value").textContent',
    ),
    '2',
  )
  await app.navigate('Sync')
  const jobs = await app.driver.executeScript(
    'return [...document.querySelectorAll(".sync-row")].map((r) => [...r.querySelectorAll("strong, .row-text span, .row-value")].map((e) => e.textContent))',
  )
  assert.deepEqual(jobs, [['Send Re- Quarter close', 'Queued in the offline outbox for Stalwart JMAP/SMTP delivery.', 'queued']])
  await app.screenshot('sync')
})
