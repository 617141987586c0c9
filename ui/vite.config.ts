/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs'
import { defineConfig } from 'vite'
import react from '@vitejs/plugin-react'
import { headOrder } from './tools/head-order.ts'

// One build setting serves the native side and the page: the native build
// passes its values in the environment, a plain `npm run build` takes the
// defaults from build-settings.json at the repository root.
const settings = JSON.parse(
  readFileSync(new URL('../build-settings.json', import.meta.url), 'utf8'),
) as { contactEmail: string; portalUrl: string }
const contactEmail = process.env.KESTROVA_CONTACT_EMAIL || settings.contactEmail
const portalUrl = process.env.KESTROVA_PORTAL_URL || settings.portalUrl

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
    include: ['src/**/*.test.{ts,tsx}', 'tools/**/*.test.ts'],
    restoreMocks: true,
  },
})
