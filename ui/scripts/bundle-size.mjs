#!/usr/bin/env node
// Prints the gzip size of the built page's script and style sheet against
// their budgets (90 KB of JavaScript, 10 KB of CSS). Exits 1 when over.
import { readdirSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { gzipSync } from 'node:zlib'

const assets = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../dist/assets')
const budgets = { '.js': 90 * 1024, '.css': 10 * 1024 }
const totals = { '.js': 0, '.css': 0 }
let files
try {
  files = readdirSync(assets)
} catch {
  console.error(`No built page in ${assets}: run "npm run build" in ui/ first.`)
  process.exit(1)
}
for (const name of files) {
  const ext = name.slice(name.lastIndexOf('.'))
  if (!(ext in totals)) continue
  const raw = readFileSync(join(assets, name))
  const gz = gzipSync(raw, { level: 9 }).length
  totals[ext] += gz
  console.log(`page ${name}: ${(raw.length / 1024).toFixed(1)} KB, gzip ${(gz / 1024).toFixed(1)} KB`)
}
let over = false
for (const [ext, size] of Object.entries(totals)) {
  const ok = size <= budgets[ext]
  over ||= !ok
  console.log(`page ${ext.slice(1)} gzip total: ${(size / 1024).toFixed(1)} KB (budget ${budgets[ext] / 1024} KB) ${ok ? 'ok' : 'OVER BUDGET'}`)
}
process.exit(over ? 1 : 0)
