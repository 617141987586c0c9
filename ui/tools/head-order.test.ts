import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { orderHead } from './head-order'

const head = (inner: string) => `<!doctype html>
<html lang="en">
  <head>
${inner}  </head>
  <body>
    <div id="root"></div>
  </body>
</html>
`
const title = '    <title>Kestrova Offline Workspace</title>\n'
const script = '    <script type="module" crossorigin src="/assets/index-a.js"></script>\n'
const style = '    <link rel="stylesheet" crossorigin href="/assets/index-b.css">\n'

describe('orderHead', () => {
  it.each([
    ['already in order', title + script + style],
    ['style before script', title + style + script],
    ['both before the title', style + script + title],
  ])('puts the script and the style sheet after the title (%s)', (_label, inner) => {
    expect(orderHead(head(inner))).toBe(head(title + script + style))
  })

  it('keeps the source head in the order the page needs', () => {
    const source = readFileSync(resolve(process.cwd(), 'index.html'), 'utf8')
    const order = [
      '<meta charset="UTF-8" />',
      '<meta name="description" content="Kestrova Offline Workspace for local-first mail, files, and office documents." />',
      '<link rel="icon" type="image/svg+xml" href="/kestrova-mark.svg" />',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0" />',
      '<title>Kestrova Offline Workspace</title>',
    ].map((tag) => source.indexOf(tag))
    expect(order.every((at) => at > 0)).toBe(true)
    expect([...order].sort((a, b) => a - b)).toEqual(order)
    expect(source).toMatch(/<body>\s*<div id="root"><\/div>\s*<script type="module" src="\/src\/main.tsx"><\/script>\s*<\/body>/)
  })
})
