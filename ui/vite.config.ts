import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'
import type { Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'

// The page gets the addresses it shows from the program's configuration file at build time, and
// only those: the rest of the file (update endpoint, keys) stays out of the bundle.
const CONFIG_FILE = fileURLToPath(new URL('../config/defaults.json', import.meta.url))
const PAGE_CONFIG_KEYS = [
  'website_company',
  'website_company_alt',
  'website_product',
  'store_google_play',
  'store_app_store',
  'store_app_gallery',
] as const

function pageConfig(): Plugin {
  const id = 'virtual:quorvel-config'
  return {
    name: 'quorvel-page-config',
    resolveId: (source) => (source === id ? `\0${id}` : undefined),
    load(loaded) {
      if (loaded !== `\0${id}`) return undefined
      this.addWatchFile(CONFIG_FILE)
      const all = JSON.parse(readFileSync(CONFIG_FILE, 'utf8')) as Record<string, unknown>
      const picked: Record<string, string> = {}
      for (const key of PAGE_CONFIG_KEYS) {
        const value = all[key]
        if (typeof value !== 'string' || value === '') this.error(`${CONFIG_FILE}: "${key}" must be a non-empty text`)
        picked[key] = value
      }
      return `export default ${JSON.stringify(picked)}`
    },
  }
}

// The page engine inside the program is Chromium 102: build for it, and keep asset URLs
// absolute so that deep routes never load HTML in place of a script.
export default defineConfig({
  plugins: [vue(), pageConfig()],
  base: '/',
  // Only the Composition API of vue-i18n is used; leaving the rest out keeps the bundle smaller.
  define: {
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
  },
  build: {
    target: 'chrome102',
    cssTarget: 'chrome102',
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
  },
})
