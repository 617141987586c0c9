#!/usr/bin/env node
// Development stand-in for the Kestrova cloud portal.
//
// Serves the three calls of the offline workspace under /api/portal on the
// loopback interface only, with accounts from fixture.json. Tests steer it
// through /__control and read what it received from /__requests.
// Node's standard library only.
import { randomBytes } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { fileURLToPath } from 'node:url'

const apiRoot = '/api/portal'
const maxBody = 1024 * 1024
const maxRecorded = 500

const normalControl = Object.freeze({ mode: 'normal', status: 0, error: '', delayMs: 0, paths: [] })

function loadFixture(path) {
  const fixture = JSON.parse(readFileSync(path, 'utf8'))
  if (!Array.isArray(fixture.accounts)) throw new Error(`${path}: "accounts" must be an array`)
  return fixture
}

function controlFromEnv(env) {
  const mode = env.PORTAL_MODE || 'normal'
  return checkControl({
    mode,
    status: env.PORTAL_STATUS ? Number(env.PORTAL_STATUS) : undefined,
    error: env.PORTAL_ERROR,
    delayMs: env.PORTAL_DELAY_MS ? Number(env.PORTAL_DELAY_MS) : undefined,
  })
}

// mode: normal | refuse (JSON `error`) | server-error (non-JSON 500) | slow
function checkControl(input) {
  const modes = ['normal', 'refuse', 'server-error', 'slow']
  if (!input || typeof input !== 'object' || !modes.includes(input.mode)) {
    throw new Error(`mode must be one of ${modes.join(', ')}`)
  }
  const control = { ...normalControl, mode: input.mode }
  if (input.mode === 'refuse') {
    control.status = Number.isInteger(input.status) && input.status >= 400 && input.status <= 599 ? input.status : 403
    control.error = typeof input.error === 'string' ? input.error : 'Refused by the development portal'
  }
  if (input.mode === 'slow') {
    const delay = Number(input.delayMs ?? 5000)
    control.delayMs = Number.isFinite(delay) ? Math.min(Math.max(delay, 0), 120000) : 5000
  }
  if (Array.isArray(input.paths)) control.paths = input.paths.filter((p) => typeof p === 'string')
  return control
}

const statusTexts = { 200: 'OK', 201: 'Created', 204: 'No Content', 400: 'Bad Request', 401: 'Unauthorized', 403: 'Forbidden', 404: 'Not Found', 405: 'Method Not Allowed', 413: 'Payload Too Large', 500: 'Internal Server Error' }

function corsHeaders(req) {
  const origin = req.headers.origin
  if (!origin) return {}
  // Any origin that asks: the desktop shell's private origin is a custom
  // scheme, and development also runs the page from a local dev server.
  return {
    'Access-Control-Allow-Origin': origin,
    Vary: 'Origin',
  }
}

function send(res, status, body, extraHeaders = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body)
  const type = typeof body === 'string' ? 'text/html; charset=utf-8' : 'application/json; charset=utf-8'
  res.writeHead(status, statusTexts[status] ?? '', {
    'Content-Type': type,
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-store',
    ...extraHeaders,
  })
  res.end(text)
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = []
    let size = 0
    req.on('data', (chunk) => {
      size += chunk.length
      if (size > maxBody) {
        reject(Object.assign(new Error('Request body is too large'), { status: 413 }))
        req.destroy()
        return
      }
      chunks.push(chunk)
    })
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')))
    req.on('error', reject)
  })
}

function parseJson(text) {
  try {
    const value = JSON.parse(text)
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null
  } catch {
    return null
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

export function createPortal({ fixturePath = new URL('./fixture.json', import.meta.url), control, log = () => {} } = {}) {
  const fixture = loadFixture(fixturePath instanceof URL ? fileURLToPath(fixturePath) : fixturePath)
  const state = {
    control: control ?? { ...normalControl },
    requests: [],
    sessions: new Map(), // token -> { email, device }
    nextTicket: 1001,
  }

  const findAccount = (email) =>
    fixture.accounts.find((account) => account.email.toLowerCase() === String(email).toLowerCase())

  function sessionOf(req) {
    const header = req.headers.authorization ?? ''
    const match = /^Bearer (\S+)$/.exec(header)
    return match ? state.sessions.get(match[1]) : undefined
  }

  function portalView(account, device) {
    return {
      user: account.user,
      account: account.account,
      device,
      mailAccounts: account.mailAccounts,
      services: account.services,
    }
  }

  async function handlePortal(req, res, path, body, cors) {
    if (path === `${apiRoot}/offline/auth/login`) {
      if (req.method !== 'POST') return send(res, 405, { error: 'Use POST' }, cors)
      const request = parseJson(body)
      if (!request) return send(res, 400, { error: 'The request body must be a JSON object' }, cors)
      for (const key of ['deviceId', 'deviceName', 'devicePublicKey']) {
        if (typeof request[key] !== 'string') return send(res, 400, { error: `${key} is required` }, cors)
      }
      const account = findAccount(request.email ?? '')
      if (!account || account.password !== request.password) {
        return send(res, 401, { error: 'Invalid email or password' }, cors)
      }
      const device = {
        id: request.deviceId,
        name: request.deviceName,
        platform: typeof request.platform === 'string' ? request.platform : '',
        appVersion: typeof request.appVersion === 'string' ? request.appVersion : '',
        registeredAt: new Date().toISOString(),
      }
      const offlineToken = `dev-${randomBytes(24).toString('hex')}`
      state.sessions.set(offlineToken, { email: account.email, device })
      return send(res, 200, { offlineToken, ...portalView(account, device) }, cors)
    }

    if (path === `${apiRoot}/offline/status`) {
      if (req.method !== 'GET') return send(res, 405, { error: 'Use GET' }, cors)
      const session = sessionOf(req)
      if (!session) return send(res, 401, { error: 'Session expired. Sign in again.' }, cors)
      return send(res, 200, portalView(findAccount(session.email), session.device), cors)
    }

    if (path === `${apiRoot}/offline/support/tickets`) {
      if (req.method !== 'POST') return send(res, 405, { error: 'Use POST' }, cors)
      const session = sessionOf(req)
      if (!session) return send(res, 401, { error: 'Session expired. Sign in again.' }, cors)
      const ticket = parseJson(body)
      if (!ticket) return send(res, 400, { error: 'The request body must be a JSON object' }, cors)
      const title = typeof ticket.title === 'string' ? ticket.title : ''
      const description = typeof ticket.description === 'string' ? ticket.description : ''
      if (title.length < 5 || title.length > 180) return send(res, 400, { error: 'title must be 5 to 180 characters' }, cors)
      if (description.length < 10 || description.length > 10000) {
        return send(res, 400, { error: 'description must be 10 to 10000 characters' }, cors)
      }
      if (!['bug', 'feature', 'support'].includes(ticket.issueType)) {
        return send(res, 400, { error: 'issueType must be bug, feature or support' }, cors)
      }
      const ticketKey = `KST-${state.nextTicket++}`
      return send(
        res,
        201,
        { ticket: { ticketKey, status: 'open', title, issueType: ticket.issueType, severity: ticket.severity ?? 'normal' } },
        cors,
      )
    }

    return send(res, 404, { error: `No portal endpoint at ${path}` }, cors)
  }

  async function handleControl(req, res, path, body) {
    if (path === '/__requests' && req.method === 'GET') return send(res, 200, state.requests)
    if (path === '/__requests' && req.method === 'DELETE') {
      state.requests = []
      return send(res, 200, { cleared: true })
    }
    if (path === '/__control' && req.method === 'GET') return send(res, 200, state.control)
    if (path === '/__control' && req.method === 'POST') {
      // Requiring JSON keeps a web page elsewhere from changing the
      // portal with a simple cross-origin form post.
      if (!/^application\/json\b/.test(req.headers['content-type'] ?? '')) {
        return send(res, 415, { error: 'Send the control as application/json' })
      }
      try {
        state.control = checkControl(parseJson(body))
      } catch (error) {
        return send(res, 400, { error: error.message })
      }
      return send(res, 200, state.control)
    }
    if (path === '/__reset' && req.method === 'POST') {
      if (!/^application\/json\b/.test(req.headers['content-type'] ?? '')) {
        return send(res, 415, { error: 'Send the reset as application/json' })
      }
      state.control = { ...normalControl }
      state.requests = []
      state.sessions.clear()
      return send(res, 200, { reset: true })
    }
    return send(res, 404, { error: `No control endpoint at ${path}` })
  }

  async function handle(req, res) {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1')
    const path = url.pathname
    const cors = corsHeaders(req)
    let body = ''
    try {
      body = await readBody(req)
    } catch (error) {
      return send(res, error.status ?? 400, { error: error.message }, cors)
    }

    if (path.startsWith('/__')) return handleControl(req, res, path, body)

    if (state.requests.length >= maxRecorded) state.requests.shift()
    state.requests.push({ method: req.method, path: url.pathname + url.search, headers: req.headers, body, at: Date.now() })
    log(`${req.method} ${path}`)

    if (req.method === 'OPTIONS') {
      res.writeHead(204, 'No Content', {
        ...cors,
        'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
        'Access-Control-Allow-Headers': 'Authorization, Content-Type',
        'Access-Control-Max-Age': '600',
      })
      return res.end()
    }

    const control = state.control
    const applies = control.paths.length === 0 || control.paths.some((p) => path.endsWith(p))
    if (path.startsWith(apiRoot) && applies && control.mode !== 'normal') {
      if (control.mode === 'refuse') return send(res, control.status, { error: control.error }, cors)
      if (control.mode === 'server-error') {
        return send(res, 500, '<html><body><h1>500 Internal Server Error</h1></body></html>', cors)
      }
      if (control.mode === 'slow') {
        await sleep(control.delayMs)
        if (res.destroyed) return undefined
      }
    }
    return handlePortal(req, res, path, body, cors)
  }

  const server = createServer((req, res) => {
    handle(req, res).catch((error) => {
      if (!res.headersSent) send(res, 500, { error: `Development portal failure: ${error.message}` })
    })
  })
  return { server, state }
}

export function startPortal({ port = 8787, host = '127.0.0.1', ...options } = {}) {
  const { server, state } = createPortal(options)
  return new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, host, () => {
      const address = server.address()
      resolve({
        server,
        state,
        port: address.port,
        url: `http://${host}:${address.port}`,
        close: () =>
          new Promise((done) => {
            server.closeAllConnections?.()
            server.close(() => done())
          }),
      })
    })
  })
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const port = Number(process.env.PORTAL_PORT || 8787)
  const fixturePath = process.env.PORTAL_FIXTURE || new URL('./fixture.json', import.meta.url)
  try {
    const portal = await startPortal({
      port,
      fixturePath,
      control: controlFromEnv(process.env),
      log: (line) => console.log(`[dev-portal] ${line}`),
    })
    console.log(`Kestrova development portal on ${portal.url} (type this address on the sign-in screen)`)
    console.log('Demo account: demo@kestrova.com / offline-demo')
    const stop = () => portal.close().then(() => process.exit(0))
    process.on('SIGINT', stop)
    process.on('SIGTERM', stop)
  } catch (error) {
    console.error(`dev-portal: ${error.message}`)
    process.exit(1)
  }
}
