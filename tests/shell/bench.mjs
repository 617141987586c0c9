// Start-up benchmark of the desktop program against its floor, a bare
// GTK 4 + WebKitGTK window that shows the same built-in page from memory.
//   node bench.mjs <program> <floor program> [runs]
// Needs a display (bench.sh provides Xvfb and a private D-Bus session).
//
// Start-up: from spawning the process to the page's first command call, seen
// as the first entry that call creates in $HOME/Documents (the workspace
// folder for the program, a marker folder for the floor).
// Memory: the sum of PSS over the process and all its descendants (the
// WebKit web and network processes and their sandbox helpers), 8 s after the
// first call.
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, watch } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const [program, floor, runsText = '5'] = process.argv.slice(2)
const runs = Number(runsText)
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

function descendants(root) {
  const parents = new Map()
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      parents.set(Number(name), ppid)
    } catch {
      // the process ended meanwhile
    }
  }
  const tree = [root]
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid)
  }
  return tree
}

function pssKiB(pid) {
  try {
    const match = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m)
    return match ? Number(match[1]) : 0
  } catch {
    return 0
  }
}

async function measure(binary, marker) {
  const home = mkdtempSync(join(tmpdir(), 'kestrova-bench-'))
  const documents = join(home, 'Documents')
  mkdirSync(documents)
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
  }
  let firstCall
  let stopWatching
  const seen = new Promise((resolve) => {
    const check = () => {
      if (firstCall === undefined && existsSync(join(documents, marker))) {
        firstCall = performance.now()
        resolve()
      }
    }
    const watcher = watch(documents, check)
    const poll = setInterval(check, 20)
    stopWatching = () => {
      watcher.close()
      clearInterval(poll)
    }
  })
  const started = performance.now()
  const child = spawn(binary, [], { env, stdio: 'ignore' })
  let timer
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${binary}: no call from the page within 60 s`)), 60000)
  })
  await Promise.race([seen, timeout])
  stopWatching()
  clearTimeout(timer)
  const startup = firstCall - started
  await sleep(8000)
  const tree = descendants(child.pid)
  const pss = tree.reduce((sum, pid) => sum + pssKiB(pid), 0)
  child.kill('SIGTERM')
  await new Promise((resolve) => child.once('exit', resolve))
  for (let i = 0; i < 50 && tree.some((pid) => existsSync(`/proc/${pid}`)); i++) await sleep(100)
  for (const pid of tree) {
    try {
      process.kill(pid, 'SIGKILL')
    } catch {
      // already gone
    }
  }
  rmSync(home, { recursive: true, force: true })
  return { startup, pss, processes: tree.length }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}

const results = { program: [], floor: [] }
// One warm-up pair, then alternate so that both see the same machine load.
await measure(floor, 'floor-first-call')
await measure(program, 'Kestrova Offline Workspace')
for (let i = 0; i < runs; i++) {
  const order = i % 2 ? [['floor', floor, 'floor-first-call'], ['program', program, 'Kestrova Offline Workspace']]
                      : [['program', program, 'Kestrova Offline Workspace'], ['floor', floor, 'floor-first-call']]
  for (const [name, binary, marker] of order) results[name].push(await measure(binary, marker))
}

const summary = {}
for (const name of ['program', 'floor']) {
  summary[name] = {
    startup: median(results[name].map((r) => r.startup)),
    pss: median(results[name].map((r) => r.pss)),
    processes: median(results[name].map((r) => r.processes)),
  }
}
const ms = (v) => `${v.toFixed(0)} ms`
const mib = (v) => `${(v / 1024).toFixed(1)} MiB`
console.log(`desktop start-up, median of ${runs} runs each (program / floor):`)
console.log(
  `  start to first command: ${ms(summary.program.startup)} / ${ms(summary.floor.startup)}` +
    `  = ${(summary.program.startup / summary.floor.startup).toFixed(3)}x (target <= 1.15x)`,
)
console.log(
  `  PSS of the process tree: ${mib(summary.program.pss)} / ${mib(summary.floor.pss)}` +
    `  = ${(summary.program.pss / summary.floor.pss).toFixed(3)}x (target <= 1.10x)` +
    `  [${summary.program.processes} / ${summary.floor.processes} processes]`,
)
console.log(`  each run, program: ${results.program.map((r) => `${ms(r.startup)} ${mib(r.pss)}`).join(', ')}`)
console.log(`  each run, floor:   ${results.floor.map((r) => `${ms(r.startup)} ${mib(r.pss)}`).join(', ')}`)
