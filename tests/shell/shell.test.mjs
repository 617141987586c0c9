// End-to-end tests of the desktop program. run.sh provides the display, a
// private HOME with an unlocked keyring, and the paths below.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { createServer as createHttpServer } from 'node:http'
import { tmpdir } from 'node:os'
import { join, relative } from 'node:path'
import { promisify } from 'node:util'
import { Builder } from 'selenium-webdriver'
import { freePort, sleep, visibleWindows, waitFor, windowTitle, xdotool } from './helpers.mjs'

const run = promisify(execFile)
const program = process.env.KESTROVA_PROGRAM
const automationProgram = process.env.KESTROVA_AUTOMATION_PROGRAM
const x11Close = process.env.KESTROVA_X11_CLOSE
const pageDir = process.env.KESTROVA_PAGE_DIR
const title = windowTitle

// ---- A fake default handler for the four schemes, recording what it is given

const scratch = mkdtempSync(join(tmpdir(), 'kestrova-shell-'))
const openedLog = join(scratch, 'opened-urls.log')

function installFakeUrlHandler() {
  const dataHome = process.env.XDG_DATA_HOME
  const configHome = process.env.XDG_CONFIG_HOME
  mkdirSync(join(dataHome, 'applications'), { recursive: true })
  mkdirSync(configHome, { recursive: true })
  const recorder = join(scratch, 'record-url')
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedLog}'\n`)
  chmodSync(recorder, 0o755)
  const types = ['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}`)
  writeFileSync(
    join(dataHome, 'applications', 'kestrova-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${recorder} %u\nMimeType=${types.join(';')};\nNoDisplay=true\n`,
  )
  writeFileSync(
    join(configHome, 'mimeapps.list'),
    `[Default Applications]\n${types.map((t) => `${t}=kestrova-test-opener.desktop`).join('\n')}\n`,
  )
}

function openedUrls() {
  return existsSync(openedLog) ? readFileSync(openedLog, 'utf8').split('\n').filter(Boolean) : []
}

// ---- The automation program behind WebKitWebDriver

let driverProcess
let driver

async function startDriver() {
  const port = await freePort()
  driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' })
  const url = `http://127.0.0.1:${port}`
  await waitFor('WebKitWebDriver', async () => {
    try {
      return (await fetch(`${url}/status`)).ok
    } catch {
      return false
    }
  })
  driver = await new Builder()
    .usingServer(url)
    .withCapabilities({
      browserName: 'kestrova-workspace',
      'webkitgtk:browserOptions': { binary: automationProgram, args: ['--automation'] },
    })
    .build()
  await waitFor('the page', async () => (await driver.getTitle()) === title)
}

// Calls the bridge from the page; a rejection is reported as the plain text
// the page would show, together with whether WebKit handed it over as an Error.
// Values travel back as JSON text: the driver's own encoding does not keep
// the order of an object's keys.
async function invoke(name, args, { bytes = false } = {}) {
  const result = await driver.executeAsyncScript(
    `const [name, args, bytes, done] = arguments;
     window.__kestrovaIpc.invoke(name, bytes ? new Uint8Array([1, 2, 3]) : args).then(
       (value) => done({ ok: true, json: JSON.stringify(value) }),
       (error) => done({ ok: false, error: error instanceof Error ? error.message : error, isError: error instanceof Error }))`,
    name,
    args,
    bytes,
  )
  if (result.ok) return { ok: true, value: JSON.parse(result.json ?? 'null') }
  return result
}

async function rejection(name, args, options) {
  const result = await invoke(name, args, options)
  assert.equal(result.ok, false, `${name} should be rejected, got ${JSON.stringify(result)}`)
  assert.equal(result.isError, true)
  return result.error
}

describe('desktop program driven through WebKitWebDriver', { timeout: 240000 }, () => {
  before(async () => {
    installFakeUrlHandler()
    await startDriver()
  })
  after(async () => {
    if (driver) await driver.quit().catch(() => {})
    driverProcess?.kill()
  })

  test('the page loads from the private origin', async () => {
    assert.equal(await driver.getCurrentUrl(), 'kestrova://app/index.html')
    const page = await driver.executeScript(
      'return { origin: location.origin, secure: isSecureContext, rendered: document.getElementById("root").childElementCount }',
    )
    assert.deepEqual(page, { origin: 'kestrova://app', secure: true, rendered: page.rendered })
    assert.ok(page.rendered > 0, 'the page rendered into #root')
  })

  test('the window starts at 1280 x 820 and cannot be made smaller than 980 x 680', async () => {
    const inner = () => driver.executeScript('return [window.innerWidth, window.innerHeight]')
    assert.deepEqual(await inner(), [1280, 820])
    const [window] = await visibleWindows()
    const hints = await run('xprop', ['-id', window, 'WM_NORMAL_HINTS'])
    assert.match(hints.stdout, /program specified minimum size: 980 by 680/)
    await xdotool('windowsize', window, '600', '400')
    // GTK answers the shrink by growing the window back; judge the size once
    // it has settled (two equal readings in a row).
    let previous = ''
    const settled = await waitFor('the size to settle', async () => {
      await sleep(300)
      const now = JSON.stringify(await inner())
      const same = now === previous
      previous = now
      return same && JSON.parse(now)
    })
    const [width, height] = settled
    assert.ok(width >= 980 && height >= 680, `inner size ${width} x ${height}`)
    await xdotool('windowsize', window, '1280', '820')
    await waitFor('the window to grow back', async () => (await inner())[0] === 1280)
  })

  test('commands resolve with their values and reject with their texts', async () => {
    const identity = await invoke('get_device_identity', {})
    assert.equal(identity.ok, true, JSON.stringify(identity))
    assert.equal(typeof identity.value.deviceId, 'string')
    assert.deepEqual(Object.keys(identity.value), ['deviceId', 'deviceName', 'devicePublicKey'])

    assert.equal((await invoke('load_cloud_session', {})).value, null)
    assert.equal(
      await rejection('create_office_document', { kind: 'document' }),
      'command create_office_document missing required key title',
    )
    assert.equal(
      await rejection('create_office_document', new Uint8Array(), { bytes: true }),
      'command create_office_document expected a value for key kind but the IPC call used a bytes payload',
    )
    // A command without arguments does not mind a bytes payload.
    assert.equal((await invoke('get_workspace_snapshot', null, { bytes: true })).ok, true)
  })

  test('unknown names and operations outside the permissions are refused', async () => {
    for (const name of ['Get_workspace_snapshot', 'get_workspace_snapshot ', 'open_url', 'plugin:fs']) {
      assert.equal(await rejection(name, {}), `Command ${name} not found`)
    }
    for (const name of ['plugin:window|close', 'plugin:window|set_size', 'plugin:opener|open_path', 'plugin:shell|execute']) {
      assert.equal(await rejection(name, {}), `Command ${name} not allowed by ACL`)
    }
    assert.deepEqual(
      await Promise.all(['plugin:app|name', 'plugin:app|version', 'plugin:app|identifier'].map((n) => invoke(n, {}))),
      [
        { ok: true, value: title },
        { ok: true, value: '0.1.0' },
        { ok: true, value: JSON.parse(readFileSync(new URL('../../build-settings.json', import.meta.url))).applicationId },
      ],
    )
  })

  test('the opener refuses other schemes and missing files in native code', async () => {
    for (const url of ['file:///etc/hostname', 'ftp://example.com/x', 'javascript:alert(1)', '/etc/hostname']) {
      assert.match(await rejection('plugin:opener|open_url', { url }), /^Not allowed to open URL /)
    }
    assert.equal(
      await rejection('plugin:opener|open_url', {}),
      'command plugin:opener|open_url missing required key url',
    )
    assert.equal(
      await rejection('plugin:opener|reveal_item_in_dir', { path: join(scratch, 'no-such-file') }),
      'No such file or directory (os error 2)',
    )
    assert.deepEqual(openedUrls(), [])
  })

  test('calls issued together are answered each with its own reply', async () => {
    const results = await driver.executeAsyncScript(`
      const done = arguments[0];
      const names = Array.from({ length: 30 }, (_, i) => i % 3 === 0 ? 'plugin:app|version' : i % 3 === 1 ? 'nope' + i : 'get_device_identity');
      Promise.allSettled(names.map((n) => window.__kestrovaIpc.invoke(n, {}))).then((all) =>
        done(all.map((r, i) => [names[i], r.status, r.status === 'fulfilled' ? typeof r.value : r.reason.message])))`)
    for (const [name, status, detail] of results) {
      if (name === 'plugin:app|version') assert.deepEqual([status, detail], ['fulfilled', 'string'])
      else if (name === 'get_device_identity') assert.deepEqual([status, detail], ['fulfilled', 'object'])
      else assert.deepEqual([status, detail], ['rejected', `Command ${name} not found`])
    }
  })

  test('built-in files are served uncompressed, byte for byte, with their content types', async () => {
    const fetchAll = (paths) =>
      driver.executeAsyncScript(
        `const [paths, done] = arguments;
         Promise.all(paths.map(async (p) => {
           const r = await fetch(p);
           const bytes = new Uint8Array(await r.arrayBuffer());
           let binary = '';
           for (const b of bytes) binary += String.fromCharCode(b);
           // fetch() shows no headers for a custom scheme; a frame's document
           // carries the content type the web view was given.
           const type = await new Promise((resolve) => {
             const frame = document.createElement('iframe');
             frame.onload = () => { resolve(frame.contentDocument.contentType); frame.remove(); };
             frame.src = p;
             document.body.appendChild(frame);
           });
           return [p, r.status, type, btoa(binary)];
         })).then(done, (e) => done(String(e)))`,
        paths,
      )
    const files = []
    const walk = (dir) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name)
        if (statSync(path).isDirectory()) walk(path)
        else files.push('/' + relative(pageDir, path))
      }
    }
    walk(pageDir)
    const types = { html: 'text/html', js: 'text/javascript', css: 'text/css', svg: 'image/svg+xml' }
    const index = readFileSync(join(pageDir, 'index.html'))
    const expected = files.map((f) => [f, readFileSync(join(pageDir, f)), types[f.split('.').pop()]])
    for (const p of ['/', '/index', '/settings/mail', '/assets/', '/assets/nothing-here.js', '/%69ndex.html']) {
      expected.push([p, index, 'text/html'])
    }
    expected.push(['/kestrova%2Dmark.svg', readFileSync(join(pageDir, 'kestrova-mark.svg')), 'image/svg+xml'])

    const served = await fetchAll(expected.map(([p]) => p))
    assert.ok(Array.isArray(served), String(served))
    for (const [i, [path, status, type, body]] of served.entries()) {
      assert.equal(status, 200, path)
      assert.equal(type, expected[i][2], path)
      assert.ok(Buffer.from(body, 'base64').equals(expected[i][1]), `${path}: body differs`)
    }
  })

  test('only the top frame of the private origin reaches the bridge', async () => {
    const seen = await driver.executeAsyncScript(`
      const done = arguments[0];
      const top = { ipc: typeof window.__kestrovaIpc, webkit: typeof window.webkit };
      window.addEventListener('message', (e) => { if (e.data && e.data.probe) done({ top, frame: e.data }) }, { once: false });
      const frame = document.createElement('iframe');
      frame.src = 'data:text/html,' + encodeURIComponent('<script>parent.postMessage({ probe: true, ipc: typeof window.__kestrovaIpc, webkit: typeof window.webkit }, "*")<\\/script>');
      document.body.appendChild(frame);`)
    assert.deepEqual(seen, {
      top: { ipc: 'object', webkit: 'undefined' },
      frame: { probe: true, ipc: 'undefined', webkit: 'undefined' },
    })

    await driver.get('about:blank')
    assert.deepEqual(await driver.executeScript('return [typeof window.__kestrovaIpc, typeof window.webkit]'), [
      'undefined',
      'undefined',
    ])
    await driver.get('kestrova://app/index.html')
    await waitFor('the page', async () => (await driver.getTitle()) === title)
    assert.equal(await driver.executeScript('return typeof window.__kestrovaIpc'), 'object')
  })

  test('the view never replaces the page with a local file (as a dropped file would)', async () => {
    await driver.manage().setTimeouts({ pageLoad: 3000 })
    await driver.get('file:///etc/hostname').catch(() => {})
    await driver.manage().setTimeouts({ pageLoad: 300000 })
    assert.equal(await driver.getCurrentUrl(), 'kestrova://app/index.html')
    assert.equal(await driver.executeScript('return typeof window.__kestrovaIpc'), 'object')
  })

  describe('link opener, with real clicks', () => {
    let window
    let offset
    let server
    let selfUrl

    // A local web page for the link that the page follows itself.
    before(async () => {
      server = createHttpServer((request, response) => {
        response.writeHead(200, { 'Content-Type': 'text/html' })
        response.end('<!doctype html><title>Followed</title><p>followed</p>')
      })
      await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
      selfUrl = `http://127.0.0.1:${server.address().port}/self`
    })
    after(() => server?.close())

    before(async () => {
      await driver.executeScript(`
        const box = document.createElement('div');
        box.id = 'link-fixtures';
        box.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483647;background:#fff;display:grid;grid-template-columns:repeat(4,220px);gap:6px;padding:6px';
        const links = [
          ['blank-https', 'https://example.com/blank', '_blank'],
          ['self-link', '${selfUrl}', ''],
          ['blank-mailto', 'mailto:team@example.com', '_blank'],
          ['blank-tel', 'tel:+15550100', '_blank'],
          ['blank-ftp', 'ftp://example.com/file', '_blank'],
          ['blank-file', 'file:///etc/hostname', '_blank'],
          ['blank-prevented', 'https://example.com/prevented', '_blank'],
          ['blank-nested', 'https://example.com/nested', '_blank'],
          ['no-href', null, '_blank'],
        ];
        for (const [id, href, target] of links) {
          const a = document.createElement('a');
          a.id = id;
          if (href !== null) a.setAttribute('href', href);
          if (target) a.target = target;
          a.style.cssText = 'display:block;height:40px;line-height:40px;background:#def';
          a.innerHTML = id === 'blank-nested' ? '<span id="nested-child"><b>nested</b></span>' : id;
          box.appendChild(a);
        }
        box.querySelector('#blank-prevented').addEventListener('click', (e) => e.preventDefault());
        const host = document.createElement('div');
        host.id = 'shadow-host';
        host.style.cssText = 'height:40px';
        const a = document.createElement('a');
        a.href = 'https://example.com/shadow';
        a.target = '_blank';
        a.style.cssText = 'display:block;height:40px;background:#fed';
        a.innerHTML = '<span>in a shadow root</span>';
        host.attachShadow({ mode: 'open' }).appendChild(a);
        box.appendChild(host);
        window.__lastMouse = null;
        document.addEventListener('mousemove', (e) => { window.__lastMouse = [e.clientX, e.clientY] }, true);
        document.body.appendChild(box);`)
      ;[window] = await visibleWindows()
      // Where the page's (0, 0) sits inside the window.
      await xdotool('mousemove', '--window', window, '300', '300')
      await xdotool('mousemove', '--window', window, '301', '301')
      const mouse = await waitFor('the mouse', () => driver.executeScript('return window.__lastMouse'))
      offset = [301 - mouse[0], 301 - mouse[1]]
    })

    async function click(selector, { button = '1', modifier } = {}) {
      const rect = await driver.executeScript(
        `const [sel] = arguments;
         const el = sel === 'shadow' ? document.getElementById('shadow-host').shadowRoot.querySelector('span') : document.querySelector(sel);
         const r = el.getBoundingClientRect();
         return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`,
        selector,
      )
      const args = []
      if (modifier) args.push('keydown', modifier)
      args.push('mousemove', '--window', window, String(rect[0] + offset[0]), String(rect[1] + offset[1]))
      args.push('click', button)
      if (modifier) args.push('keyup', modifier)
      await xdotool(...args)
      await sleep(150)
    }

    test('qualifying clicks go to the default handler and the page stays', async () => {
      const handled = [
        ['#blank-https', {}, 'https://example.com/blank'],
        ['#blank-mailto', {}, 'mailto:team@example.com'],
        ['#blank-tel', {}, 'tel:+15550100'],
        ['#self-link', { modifier: 'ctrl' }, selfUrl],
        ['#self-link', { modifier: 'shift' }, selfUrl],
        ['#nested-child', {}, 'https://example.com/nested'],
        ['shadow', {}, 'https://example.com/shadow'],
      ]
      const ignored = [
        ['#blank-https', { modifier: 'alt' }],
        ['#blank-https', { button: '2' }],
        ['#blank-ftp', {}],
        ['#blank-file', {}],
        ['#blank-prevented', {}],
        ['#no-href', {}],
      ]
      for (const [selector, options] of ignored) await click(selector, options)
      for (const [selector, options] of handled) await click(selector, options)
      const expected = handled.map(([, , url]) => url).sort()
      await waitFor('the default handler', async () => openedUrls().length >= expected.length)
      await sleep(1000) // anything wrongly handled would have arrived by now
      assert.deepEqual(openedUrls().sort(), expected)
      assert.equal(await driver.getCurrentUrl(), 'kestrova://app/index.html')
      assert.equal(await driver.executeScript('return !!document.getElementById("link-fixtures")'), true)
    })

    test('a plain click on a link without a target navigates the page itself', async () => {
      const before = openedUrls().length
      await click('#self-link')
      await waitFor('the navigation', async () => (await driver.getCurrentUrl()) === selfUrl)
      assert.equal(openedUrls().length, before)
      // The page it went to gets no bridge.
      assert.equal(await driver.executeScript('return typeof window.__kestrovaIpc'), 'undefined')
      await driver.get('kestrova://app/index.html')
    })
  })
})

describe('the product program', { timeout: 120000 }, () => {
  function start(args = [], env = process.env) {
    const child = spawn(program, args, { env, stdio: ['ignore', 'ignore', 'pipe'] })
    child.stderrText = ''
    child.stderr.on('data', (d) => (child.stderrText += d))
    child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })))
    return child
  }

  test('closing the window ends it with status 0; a second copy gets its own window', async () => {
    // The command line is ignored.
    const first = start(['--automation', '--help', 'extra'])
    const second = start()
    const [one] = await waitFor('the first window', () => visibleWindows(first.pid).then((w) => w.length && w))
    const [two] = await waitFor('the second window', () => visibleWindows(second.pid).then((w) => w.length && w))
    assert.notEqual(one, two)
    const icon = await run('xprop', ['-id', one, '_NET_WM_ICON'])
    assert.match(icon.stdout, /Icon \(32 x 32\)/)
    await sleep(1000)
    await run(x11Close, [one])
    assert.deepEqual(await first.exited, { code: 0, signal: null })
    assert.equal((await visibleWindows(second.pid)).length, 1, 'the second copy keeps running')
    await run(x11Close, [two])
    assert.deepEqual(await second.exited, { code: 0, signal: null })
  })

  test('a web view that dies before the page is shown ends the start with status 101 and no window', async () => {
    const child = start()
    // The web process of this program: a descendant (through the sandbox)
    // named WebKitWebProcess.
    const webProcess = await waitFor(
      'the web process',
      () => {
        const parents = new Map()
        for (const name of readdirSync('/proc')) {
          if (!/^\d+$/.test(name)) continue
          try {
            const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
            parents.set(Number(name), [Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]), stat])
          } catch {}
        }
        for (const [pid, [, stat]] of parents) {
          if (!stat.includes('(WebKitWebProces)')) continue
          for (let p = pid; p > 1 && parents.has(p); p = parents.get(p)[0]) if (p === child.pid) return pid
        }
        return 0
      },
      15000,
    )
    process.kill(webProcess, 'SIGKILL')
    assert.deepEqual(await child.exited, { code: 101, signal: null }, child.stderrText)
    assert.match(child.stderrText, /^kestrova-workspace: running the application failed: .+$/m)
    assert.deepEqual(await visibleWindows(child.pid), [])
  })

  test('a start without a display ends with status 101 and a message', async () => {
    const env = { ...process.env, DISPLAY: ':4242' }
    delete env.WAYLAND_DISPLAY
    const child = start([], env)
    const { code } = await child.exited
    assert.equal(code, 101)
    assert.match(child.stderrText, /^kestrova-workspace: running the application failed: cannot open display: :4242$/m)
  })
})
