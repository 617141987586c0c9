#!/usr/bin/env node
// Start-up of the page inside the real program: the time from the page
// module's start to the first frame drawn with its first screen (the
// Performance API measure "kestrova-first-screen" that main.tsx records),
// read through WebKitWebDriver from the test-only automation build.
//   node first-screen-bench.mjs <automation program> [runs]
// Needs a display and a private HOME (run it through tests/with-keyring.sh
// and tests/shell/with-xvfb.sh, as `make bench-ui` does).
import { spawn } from 'node:child_process'
import { createServer } from 'node:net'

const [program, runsText = '5'] = process.argv.slice(2)
if (!program) {
  console.error('usage: first-screen-bench.mjs <automation program> [runs]')
  process.exit(2)
}
const runs = Math.max(1, Number(runsText) || 5)
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

const port = await new Promise((resolve) => {
  const probe = createServer().listen(0, '127.0.0.1', () => {
    const { port: free } = probe.address()
    probe.close(() => resolve(free))
  })
})
const base = `http://127.0.0.1:${port}`
const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' })

async function call(method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(60000),
  })
  const reply = await response.json()
  if (!response.ok) throw new Error(`${method} ${path}: ${reply.value?.message ?? response.status}`)
  return reply.value
}

const figures = []
try {
  for (let i = 0; i < 100; i++) {
    try {
      await call('GET', '/status')
      break
    } catch {
      await sleep(100)
    }
  }
  for (let run = 0; run < runs; run++) {
    const session = await call('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } },
      },
    })
    try {
      let duration
      for (let i = 0; i < 200 && duration === undefined; i++) {
        const found = await call('POST', `/session/${session.sessionId}/execute/sync`, {
          script:
            "const f = performance.getEntriesByName('kestrova-first-screen', 'measure');" +
            "const r = performance.getEntriesByName('kestrova-first-render', 'measure');" +
            'return f.length && r.length ? [r[0].duration, f[0].duration] : null',
          args: [],
        })
        if (Array.isArray(found)) duration = found
        else await sleep(50)
      }
      if (duration === undefined) throw new Error('the page recorded no first screen within 10 s')
      figures.push(duration)
    } finally {
      await call('DELETE', `/session/${session.sessionId}`).catch(() => {})
    }
  }
} finally {
  driver.kill()
}

function report(label, values) {
  const sorted = [...values].sort((a, b) => a - b)
  const median = sorted[Math.floor(sorted.length / 2)]
  console.log(
    `page module start to ${label} (real program, ${runs} runs): median ${median.toFixed(1)} ms, ` +
      `min ${sorted[0].toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms`,
  )
}
report('first screen in the document', figures.map(([render]) => render))
report('first drawn frame', figures.map(([, drawn]) => drawn))
