import type { Plugin } from 'vite'

// The page's head lists the module script, then the style sheet, right
// after the title. Vite's own placement already does; should a Vite update
// move them, this puts them back.
export function orderHead(html: string): string {
  const script = html.match(/[ \t]*<script type="module" crossorigin src="[^"]+"><\/script>\n?/)
  const style = html.match(/[ \t]*<link rel="stylesheet" crossorigin href="[^"]+">\n?/)
  if (!script || !style || !/<\/title>\n/.test(html)) return html
  const rest = html.replace(script[0], '').replace(style[0], '')
  const tags = `    ${script[0].trim()}\n    ${style[0].trim()}\n`
  return rest.replace(/<\/title>\n/, (title) => `${title}${tags}`)
}

export function headOrder(): Plugin {
  return {
    name: 'kestrova-head-order',
    apply: 'build',
    enforce: 'post',
    transformIndexHtml: { order: 'post', handler: orderHead },
  }
}
