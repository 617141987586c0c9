/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs'
import { defineConfig, type Plugin } from 'vite'
import react from '@vitejs/plugin-react'

// One build setting serves the native side and the page: the native build
// passes its values in the environment, a plain `npm run build` takes the
// defaults from build-settings.json at the repository root.
const settings = JSON.parse(
  readFileSync(new URL('../build-settings.json', import.meta.url), 'utf8'),
) as { contactEmail: string; portalUrl: string }
const contactEmail = process.env.KESTROVA_CONTACT_EMAIL || settings.contactEmail
const portalUrl = process.env.KESTROVA_PORTAL_URL || settings.portalUrl

// The page's head lists the module script before the style sheet, both
// right after the title. Vite's own placement is kept when it already
// matches; otherwise the two tags are moved there.
function headOrder(): Plugin {
  return {
    name: 'kestrova-head-order',
    apply: 'build',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const script = html.match(/[ \t]*<script type="module" crossorigin src="[^"]+"><\/script>\n?/)
        const style = html.match(/[ \t]*<link rel="stylesheet" crossorigin href="[^"]+">\n?/)
        if (!script || !style) return html
        let rest = html.replace(script[0], '').replace(style[0], '')
        const tags = `    ${script[0].trim()}\n    ${style[0].trim()}\n`
        rest = rest.replace(/(<\/title>\n)/, `$1${tags}`)
        return rest
      },
    },
  }
}

export default defineConfig({
  plugins: [react(), headOrder()],
  define: {
    __KESTROVA_CONTACT_EMAIL__: JSON.stringify(contactEmail),
    __KESTROVA_PORTAL_URL__: JSON.stringify(portalUrl),
  },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
})
