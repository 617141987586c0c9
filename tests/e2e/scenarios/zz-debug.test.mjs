import { test } from 'node:test'
import { execFileSync } from 'node:child_process'
import { openScenario, signIn, xdotool, sleep } from '/work/main/tests/e2e/lib/harness.mjs'
test('debug', async () => {
  const s = await openScenario('debug')
  const app = await s.start()
  await app.waitForNotice(/Sign in/)
  await signIn(app, s.portal)
  await app.waitForNotice(/connected/)
  await app.navigate('Support')
  const f = { label: 'Request type' }
  await app.click(f)
  await sleep(800)
  execFileSync('import', ['-window', 'root', '/tmp/e2e-select-open.png'])
  console.log('after click', await app.value(f))
  await app.key('Down')
  await sleep(300)
  console.log('after down', await app.value(f))
  await app.key('Return')
  await sleep(500)
  console.log('after return', await app.value(f))
  execFileSync('import', ['-window', 'root', '/tmp/e2e-select-after.png'])
  await s.close()
})
