// Support: a ticket typed into the form reaches the portal in the agreed
// shape; a second submission while the first is slow is refused.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { cliCommand, openScenario, signIn, sleep, waitFor, workspaceRoot } from '../lib/harness.mjs'

const ticketPath = '/api/portal/offline/support/tickets'
let scenario
let portal
let app
before(async () => {
  scenario = await openScenario('05-support')
  portal = scenario.portal
  app = await scenario.start()
  await app.waitForNotice('Sign in with your Kestrova ID to activate this device')
  await signIn(app, portal)
  await app.waitForNotice('Kestrova ID connected to this offline workspace')
  await app.navigate('Support')
})
after(() => scenario?.close())

const tickets = async () => (await portal.requests()).filter((r) => r.path === ticketPath)

test('a feature request is sent with its fields in order, the environment and the tags', async () => {
  await portal.forget()
  await app.choose({ label: 'Request type' }, 'Feature request')
  await app.choose({ label: 'Severity' }, 'High')
  await app.type({ label: 'Summary' }, 'Export the outbox as mbox')
  await app.type({ label: 'Details' }, 'Queued messages should be exportable\nfor archiving.')
  await app.type({ label: 'Steps to reproduce' }, 'Open Mail, queue two messages.')
  await app.type({ label: 'Expected behavior' }, 'An export button.')
  await app.type({ label: 'Actual behavior' }, 'No way to export.')
  await app.click({ css: 'button', text: 'Submit to Kestrova support' })
  await app.waitForNotice('KST-1001 submitted to Kestrova support')

  // The texts are cleared; type and severity stay.
  for (const label of ['Summary', 'Details', 'Steps to reproduce', 'Expected behavior', 'Actual behavior']) {
    assert.equal(await app.value({ label }), '', label)
  }
  assert.equal(await app.value({ label: 'Request type' }), 'feature')
  assert.equal(await app.value({ label: 'Severity' }), 'high')

  const [ticket, ...more] = await tickets()
  assert.equal(more.length, 0)
  assert.equal(ticket.method, 'POST')
  assert.equal(ticket.headers['content-type'], 'application/json')
  assert.match(ticket.headers.authorization, /^Bearer dev-[0-9a-f]+$/)
  const body = JSON.parse(ticket.body)
  assert.deepEqual(Object.keys(body), [
    'issueType', 'severity', 'title', 'description', 'reproductionSteps', 'expectedBehavior',
    'actualBehavior', 'environment', 'tags',
  ])
  const { status } = (await cliCommand('get_workspace_snapshot')).value
  const platform = (await app.driver.executeScript('return navigator.platform')) || 'desktop'
  assert.deepEqual(body, {
    issueType: 'feature',
    severity: 'high',
    title: 'Export the outbox as mbox',
    description: 'Queued messages should be exportable\nfor archiving.',
    reproductionSteps: 'Open Mail, queue two messages.',
    expectedBehavior: 'An export button.',
    actualBehavior: 'No way to export.',
    environment: {
      appVersion: '0.1.0',
      platform,
      online: true,
      rootDir: workspaceRoot,
      officeAdapter: status.office_adapter,
      mailAdapter: status.mail_adapter,
      syncAdapter: status.sync_adapter,
    },
    tags: ['offline-workspace', 'feature'],
  })
  assert.deepEqual(Object.keys(body.environment), [
    'appVersion', 'platform', 'online', 'rootDir', 'officeAdapter', 'mailAdapter', 'syncAdapter',
  ])
  await app.screenshot('submitted')
})

test('while a ticket is slow, a second submission sends nothing and is refused', async () => {
  await portal.forget()
  await portal.control({ mode: 'slow', delayMs: 6000, paths: ['/offline/support/tickets'] })
  await app.type({ label: 'Summary' }, 'Second ticket, slow portal')
  await app.type({ label: 'Details' }, 'The portal takes its time with this one.')
  // A person clicking twice: the button is disabled after the first click.
  await app.click({ css: 'button.primary-button' }, { repeat: 2 })
  await waitFor('the button to show the request in flight', async () =>
    (await app.text('.support-form button.primary-button')) === 'Submitting...',
  )
  assert.equal(await app.disabled('.support-form button.primary-button'), true)
  await app.screenshot('submitting')
  // A submission that still reaches the form (Enter cannot, the default
  // button being disabled): the page's guard refuses it.
  await app.driver.executeScript('document.querySelector(".support-form").requestSubmit()')
  await app.waitForNotice('Support request is already being submitted')
  assert.equal(await app.value({ label: 'Summary' }), 'Second ticket, slow portal')
  await sleep(500)
  assert.equal((await tickets()).length, 1, 'exactly one ticket request is in flight')

  await app.waitForNotice('KST-1002 submitted to Kestrova support', 20000)
  assert.equal((await tickets()).length, 1)
  assert.equal(await app.text('.support-form button.primary-button'), 'Submit to Kestrova support')
  assert.equal(await app.disabled('.support-form button.primary-button'), false)
  await portal.control({ mode: 'normal' })
})
