// What every end-to-end scenario needs: the development portal on a free
// loopback port, the automation build of the program under the Xvfb display
// that run.sh provides, WebKitWebDriver attached to it, real input through
// xdotool, the workspace on disk, screenshots and the accessibility audit.
//
// run.sh gives each scenario its own HOME, XDG_* folders, private D-Bus
// session with an unlocked keyring, and display; this module starts and stops
// everything else and removes what it created.
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import { closeSync, mkdirSync, openSync, readdirSync, readFileSync, statSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join, relative } from 'node:path'
import { promisify } from 'node:util'
import { Builder } from 'selenium-webdriver'
import { startPortal } from '../../../tools/dev-portal/server.mjs'
import { freePort, sleep, visibleWindows, waitFor, windowTitle, xdotool } from '../../shell/helpers.mjs'

export { sleep, waitFor, xdotool }

const run = promisify(execFile)
const require = createRequire(import.meta.url)
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8')

export const program = process.env.KESTROVA_AUTOMATION_PROGRAM
export const x11Close = process.env.KESTROVA_X11_CLOSE
export const cli = process.env.KESTROVA_CLI
export const shotsDir = process.env.KESTROVA_E2E_SHOTS
export const workspaceRoot = join(process.env.HOME ?? '/nonexistent', 'Documents', 'Kestrova Offline Workspace')
export const demo = { email: 'demo@kestrova.com', password: 'offline-demo' }

for (const [name, value] of Object.entries({ program, x11Close, cli, shotsDir })) {
  if (!value) throw new Error(`run.sh did not set the path of ${name}`)
}
// A scenario must never run against the real user's home.
if (!process.env.HOME?.startsWith(tmpdir()) || !process.env.DBUS_SESSION_BUS_ADDRESS || !process.env.DISPLAY) {
  throw new Error('run the scenarios through tests/e2e/run.sh (private HOME, D-Bus session and display)')
}

const began = Date.now()
// Steps of the harness with the seconds since the scenario began, on
// standard error, so that a slow or stuck step shows in the test log.
export function trace(what) {
  process.stderr.write(`[e2e ${((Date.now() - began) / 1000).toFixed(1)} s] ${what}\n`)
}

// ---- The workspace on disk

export const ws = (...parts) => join(workspaceRoot, ...parts)

// Every file under the workspace, as relative paths with their bytes.
export function workspaceFiles(root = workspaceRoot) {
  const files = new Map()
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name)
      if (statSync(path).isDirectory()) walk(path)
      else files.set(relative(root, path), readFileSync(path))
    }
  }
  walk(root)
  return files
}

export function workspaceFolders(root = workspaceRoot) {
  const folders = []
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name)
      if (statSync(path).isDirectory()) {
        folders.push(relative(root, path))
        walk(path)
      }
    }
  }
  walk(root)
  return folders.sort()
}

// What the command-line front door answers for a command on the same
// workspace: the page must show the same texts.
export async function cliCommand(name, args) {
  try {
    const { stdout } = await run(cli, args === undefined ? [name] : [name, JSON.stringify(args)])
    return { ok: true, value: JSON.parse(stdout) }
  } catch (error) {
    if (error.code !== 1) throw error
    return { ok: false, error: error.stderr.replace(/\n$/, '') }
  }
}

// ---- The development portal, steered through its control interface

export async function openPortal() {
  const portal = await startPortal({ port: 0 })
  const call = async (method, path, body) => {
    const response = await fetch(`${portal.url}${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    assert.ok(response.ok, `${method} ${path}: ${response.status}`)
    return response.json()
  }
  return {
    url: portal.url,
    control: (body) => call('POST', '/__control', body),
    // What the page sent, preflights left out.
    requests: async () => (await call('GET', '/__requests')).filter((r) => r.method !== 'OPTIONS'),
    forget: () => call('DELETE', '/__requests'),
    close: () => portal.close(),
  }
}

// ---- The program, WebKitWebDriver and real input

let startCount = 0
// Process groups of the programs started and not yet stopped.
const running = new Set()
function killGroup(pid) {
  try {
    process.kill(-pid, 'SIGKILL')
  } catch {
    // the group is gone already
  }
}
// run.sh's time limit ends a scenario with SIGTERM: take the programs along.
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    for (const pid of running) killGroup(pid)
    process.exit(128 + (signal === 'SIGTERM' ? 15 : 2))
  })
}

// The program is started here (not by the driver) so that its exit status
// can be read; WebKitWebDriver attaches to its inspector server.
export class App {
  static async start(name) {
    const app = new App(name)
    try {
      await app.#start()
    } catch (error) {
      await app.stop()
      throw error
    }
    return app
  }

  constructor(name) {
    this.name = name
  }

  async #start() {
    const inspectorPort = await freePort()
    mkdirSync(shotsDir, { recursive: true })
    this.logPath = join(shotsDir, `${this.name}-program-${++startCount}.log`)
    const log = openSync(this.logPath, 'w')
    // Its own process group: the web view's processes can outlive the
    // program for a while, and are ended with it (see stop).
    this.child = spawn(program, [], {
      env: { ...process.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
      stdio: ['ignore', log, log],
      detached: true,
    })
    closeSync(log)
    running.add(this.child.pid)
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })))
    this.exited.then(() => (this.child.gone = true))
    Object.defineProperty(this, 'stderr', { get: () => readFileSync(this.logPath, 'utf8') })
    trace(`${this.name}: program started (pid ${this.child.pid})`)
    this.window = await waitFor('the program window', async () => {
      if (this.child.gone) throw new Error(`the program ended early: ${this.stderr}`)
      return (await visibleWindows(this.child.pid))[0]
    })

    trace(`${this.name}: window ${this.window} shown`)
    const driverPort = await freePort()
    this.driverProcess = spawn('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {
      stdio: 'ignore',
    })
    const url = `http://127.0.0.1:${driverPort}`
    await waitFor('WebKitWebDriver', async () => (await fetch(`${url}/status`)).ok)
    this.driver = await new Builder()
      .usingServer(url)
      .withCapabilities({ browserName: 'kestrova-workspace', 'webkitgtk:browserOptions': { binary: program } })
      .build()
    trace(`${this.name}: WebKitWebDriver attached`)
    await waitFor('the page', async () => (await this.driver.getTitle()) === windowTitle)
    await waitFor('the page to draw', () => this.driver.executeScript('return document.getElementById("root").childElementCount > 0'))

    // Keyboard input goes to the focused X window; there is no window manager.
    await xdotool('windowfocus', '--sync', this.window)
    // Where the page's (0, 0) lies inside the X window.
    await this.driver.executeScript(
      `window.__e2eMouse = null;
       document.addEventListener('mousemove', (e) => { window.__e2eMouse = [e.clientX, e.clientY] }, true)`,
    )
    await xdotool('mousemove', '--window', this.window, 400, 300)
    await xdotool('mousemove', '--window', this.window, 401, 301)
    const mouse = await waitFor('the pointer', () => this.driver.executeScript('return window.__e2eMouse'))
    this.offset = [401 - mouse[0], 301 - mouse[1]]
    trace(`${this.name}: page ready`)
  }

  // A target is a CSS selector, optionally with the exact text of the
  // element, or { label } for the control inside a <label> with that text.
  async #locate(target, action) {
    return this.driver.executeScript(
      `const [target, action] = arguments;
       const own = (el) => [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
       let el;
       if (target.label !== undefined) {
         const label = [...document.querySelectorAll('label')].find((l) => own(l) === target.label);
         el = label && label.querySelector('input, textarea, select');
       } else {
         const all = [...document.querySelectorAll(target.css)];
         el = target.text === undefined ? all[0] : all.find((e) => e.textContent.trim() === target.text);
       }
       if (!el) return null;
       if (action === 'rect') {
         el.scrollIntoView({ block: 'center', inline: 'center' });
         const r = el.getBoundingClientRect();
         return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
       }
       if (action === 'value') return el.value;
       if (action === 'selected') return el.options[el.selectedIndex]?.textContent ?? null;
       if (action === 'index') return el.selectedIndex;
       if (action === 'text') return el.textContent;
       if (action === 'disabled') return el.disabled;
       return true;`,
      normalize(target),
      action,
    )
  }

  async exists(target) {
    return (await this.#locate(target, 'exists')) === true
  }

  async value(target) {
    return this.#locate(target, 'value')
  }

  async text(target) {
    const text = await this.#locate(target, 'text')
    if (text === null) throw new Error(`${describe(target)} is not on the page`)
    return text
  }

  async disabled(target) {
    return this.#locate(target, 'disabled')
  }

  // A real click (trusted events from the X server) at the element's centre.
  async click(target, { repeat = 1 } = {}) {
    const rect = await waitFor(describe(target), () => this.#locate(target, 'rect'), 10000)
    await xdotool(
      'mousemove', '--window', this.window, rect[0] + this.offset[0], rect[1] + this.offset[1],
      'click', '--repeat', repeat, '--delay', 40, '1',
    )
  }

  async key(...keys) {
    await xdotool('key', '--delay', 30, ...keys)
  }

  // Clicks into a field, selects what is there and types the text key by
  // key. Reads the field back, so that lost keys show; a field that does not
  // hold the text is typed once more (an X server under load can drop a key)
  // before the step fails.
  async type(target, text) {
    let value
    for (let attempt = 1; attempt <= 2; attempt++) {
      await this.click(target)
      await waitFor(`${describe(target)} to take the focus`, () =>
        this.driver.executeScript('return document.activeElement !== document.body'),
      )
      await sleep(100)
      await this.key('ctrl+a', 'BackSpace')
      // Line breaks as Return key presses (xdotool type drops them).
      for (const [i, line] of text.split('\n').entries()) {
        if (i > 0) await this.key('Return')
        if (line !== '') await xdotool('type', '--delay', 8, '--', line)
      }
      try {
        await waitFor('typing', async () => (value = await this.value(target)) === text, 5000)
        return
      } catch {
        trace(`${this.name}: ${describe(target)} holds ${JSON.stringify(value)} after typing ${JSON.stringify(text)}`)
      }
    }
    assert.fail(`${describe(target)} holds ${JSON.stringify(value)} after typing ${JSON.stringify(text)}`)
  }

  // Picks an option of a choice list the way a person does: opens the list
  // with a click and moves to the option with the arrow keys.
  async choose(target, optionText) {
    const [found, wanted] = await this.driver.executeScript(
      `const [label, text] = arguments;
       const own = (el) => [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
       const select = [...document.querySelectorAll('label')].find((l) => own(l) === label)?.querySelector('select');
       if (!select) return [-1, -1];
       return [select.selectedIndex, [...select.options].findIndex((o) => o.textContent === text)];`,
      normalize(target).label,
      optionText,
    )
    assert.ok(found >= 0 && wanted >= 0, `no option "${optionText}" in ${describe(target)}`)
    let shown
    // The list opens as a popup of its own; keys pressed before it is up
    // are lost, so a choice that did not take is made once more.
    for (let attempt = 1; attempt <= 3; attempt++) {
      await this.click(target)
      await sleep(400 * attempt)
      const steps = wanted - (await this.#locate(target, 'index'))
      for (let i = 0; i < Math.abs(steps); i++) await this.key(steps > 0 ? 'Down' : 'Up')
      await this.key('Return')
      try {
        await waitFor('the choice', async () => (shown = await this.#locate(target, 'selected')) === optionText, 3000)
        return
      } catch {
        trace(`${this.name}: ${describe(target)} shows "${shown}" after choosing "${optionText}"`)
        await this.key('Escape')
        await sleep(300)
      }
    }
    assert.fail(`${describe(target)} shows "${shown}" after choosing "${optionText}"`)
  }

  async navigate(label) {
    await this.click({ css: '.nav-list button', text: label })
    await waitFor(`the ${label} view`, async () => (await this.text('.topbar h1')) === label)
  }

  // The badge of the panel with this heading.
  async badge(heading) {
    return this.driver.executeScript(
      `const panel = [...document.querySelectorAll('.panel')].find((p) => p.querySelector('h2')?.textContent === arguments[0]);
       return panel ? panel.querySelector('.status-badge')?.textContent ?? null : null`,
      heading,
    )
  }

  async notice() {
    return this.text('.notice span')
  }

  async waitForNotice(expected, timeoutMs = 15000) {
    const matches = (text) => (expected instanceof RegExp ? expected.test(text) : text === expected)
    let seen = ''
    try {
      await waitFor(`the notice ${expected}`, async () => matches((seen = await this.notice())), timeoutMs)
    } catch {
      assert.fail(`the notice reads ${JSON.stringify(seen)}, expected ${expected instanceof RegExp ? expected : JSON.stringify(expected)}`)
    }
    return seen
  }

  async screen() {
    return (await this.exists('.app-shell')) ? 'shell' : (await this.exists('.login-screen')) ? 'sign-in' : 'none'
  }

  // The X window as the screen shows it. (WebDriver's own screenshot of
  // this web view leaves out composited layers such as the cards.)
  async screenshot(label) {
    mkdirSync(shotsDir, { recursive: true })
    const path = join(shotsDir, `${this.name}-${label}.png`)
    // Let the web view paint what the page holds now and GTK present it.
    await this.driver
      .executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
      .catch(() => {})
    await sleep(400)
    await run('import', ['-window', this.window, path])
    return path
  }

  // axe-core inside the real page; returns the serious and critical
  // violations, each with the elements it concerns.
  async audit() {
    if ((await this.driver.executeScript('return typeof window.axe')) !== 'object') {
      await this.driver.executeScript(axeSource)
    }
    const result = await this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       axe.run(document, { resultTypes: ['violations'] }).then(
         (r) => done(r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help,
           nodes: v.nodes.map((n) => n.target.join(' ') + ' -- ' + n.failureSummary) }))),
         (e) => done({ error: String(e) }))`,
    )
    if (!Array.isArray(result)) throw new Error(`axe-core failed: ${result.error}`)
    return result.filter((v) => v.impact === 'serious' || v.impact === 'critical')
  }

  async assertAccessible(where) {
    const violations = await this.audit()
    assert.deepEqual(violations, [], `accessibility violations in ${where}:\n${JSON.stringify(violations, null, 2)}`)
  }

  // Closes the window the way the window manager's close button does and
  // returns the exit status.
  async close() {
    await run(x11Close, [this.window])
    const result = await Promise.race([this.exited, sleep(15000).then(() => 'timeout')])
    assert.notEqual(result, 'timeout', 'the program did not end after its window was closed')
    await this.#stopDriver()
    return result
  }

  async #stopDriver() {
    if (this.driver) {
      const driver = this.driver
      this.driver = undefined
      await Promise.race([driver.quit().catch(() => {}), sleep(3000)])
    }
    if (this.driverProcess && this.driverProcess.exitCode === null && this.driverProcess.signalCode === null) {
      const gone = new Promise((resolve) => this.driverProcess.once('exit', resolve))
      this.driverProcess.kill()
      await Promise.race([gone, sleep(3000)])
    }
  }

  // Ends everything this app started, whatever state it is in: the window
  // is closed as a person would close it, and only a program that does not
  // end then is killed.
  async stop() {
    trace(`${this.name}: stopping`)
    if (this.child && !this.child.gone && this.window) {
      await this.screenshot('end').catch(() => {})
      await run(x11Close, [this.window]).catch(() => {})
      await Promise.race([this.exited, sleep(5000)])
    }
    await this.#stopDriver()
    if (this.child && !this.child.gone) {
      trace(`${this.name}: the program did not end; killing it`)
      this.child.kill('SIGKILL')
      await this.exited
    }
    if (this.child) {
      killGroup(this.child.pid)
      running.delete(this.child.pid)
    }
    trace(`${this.name}: stopped`)
  }
}

function normalize(target) {
  return typeof target === 'string' ? { css: target } : target
}

function describe(target) {
  const t = normalize(target)
  return t.label !== undefined ? `the field "${t.label}"` : t.text !== undefined ? `${t.css} "${t.text}"` : t.css
}

// ---- One scenario: the portal and the apps it started, all stopped at the end

export async function openScenario(name) {
  const portal = await openPortal()
  const apps = []
  return {
    portal,
    async start() {
      const app = await App.start(name)
      apps.push(app)
      return app
    },
    async close() {
      for (const app of apps) await app.stop()
      await portal.close()
    },
  }
}

// The sign-in form, filled in with real typing; resolves when the shell shows.
export async function signIn(app, portal, { email = demo.email, password = demo.password, baseUrl = portal.url } = {}) {
  await app.type({ label: 'Kestrova cloud URL' }, baseUrl)
  await app.type({ label: 'Kestrova ID' }, email)
  await app.type({ label: 'Password' }, password)
  await app.click({ css: 'button.primary-button', text: 'Connect this device' })
}
