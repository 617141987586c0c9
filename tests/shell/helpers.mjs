// Helpers for driving the real program under Xvfb, shared by the shell
// tests and the end-to-end scenarios (tests/e2e).
import { execFile } from 'node:child_process'
import { createServer } from 'node:net'
import { promisify } from 'node:util'

const run = promisify(execFile)

export const windowTitle = 'Kestrova Offline Workspace'

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Polls `check` until it gives a true value; a check that throws is tried
// again, and its last error is named if time runs out.
export async function waitFor(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs
  let last
  for (;;) {
    try {
      const value = await check()
      if (value) return value
    } catch (error) {
      last = error
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ` (last error: ${last.message})` : ''}`)
    await sleep(100)
  }
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

export async function xdotool(...args) {
  const { stdout } = await run('xdotool', args.map(String))
  return stdout.trim()
}

// The program's visible top-level windows (GTK also maps a 1 x 1 helper
// window), of one process when `pid` is given.
export async function visibleWindows(pid) {
  const args = ['search', '--all', '--onlyvisible']
  if (pid) args.push('--pid', String(pid))
  args.push('--name', `^${windowTitle}$`)
  try {
    return (await xdotool(...args)).split('\n').filter(Boolean)
  } catch {
    return [] // xdotool exits 1 when nothing matches
  }
}
