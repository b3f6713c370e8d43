import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'
import type { Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { CATALOGUE_LANGUAGES, catalogueFaults, pseudoCatalogue, readCatalogue } from './scripts/catalogue.mjs'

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

// The message catalogues (src/i18n/locales) are checked when the build starts: a language that
// lacks a key of English, holds an empty text or other placeholders stops the build, so the page
// never meets a missing text. The pseudo-locale is made from English here.
const LOCALES_DIR = fileURLToPath(new URL('./src/i18n/locales', import.meta.url))

function messageCatalogues(): Plugin {
  const id = 'virtual:pseudo-locale'
  const read = () => Object.fromEntries(CATALOGUE_LANGUAGES.map((lang) => [lang, readCatalogue(LOCALES_DIR, lang)]))
  return {
    name: 'quorvel-message-catalogues',
    buildStart() {
      const faults = catalogueFaults(read())
      if (faults.length) this.error(`message catalogues in ${LOCALES_DIR}:\n  ${faults.join('\n  ')}`)
    },
    resolveId: (source) => (source === id ? `\0${id}` : undefined),
    load(loaded) {
      if (loaded !== `\0${id}`) return undefined
      return `export default ${JSON.stringify(pseudoCatalogue(readCatalogue(LOCALES_DIR, 'en')))}`
    },
  }
}

// The drawings on the first screen (the background, the sidebar's logo) go into index.html as
// symbols that the components <use>. As SVG images each would be a document of its own in the
// page's process, parsed by libxml2; as strings in the script they would weigh on the first
// screen's script. Each file's root <svg> becomes a <symbol> with the same id as the component
// names, keeping its viewBox and preserveAspectRatio.
const FIRST_SCREEN_DRAWINGS: Record<string, string> = {
  'drawing-background': './src/assets/background.svg',
  'drawing-zelbo-logo': './src/assets/zelbo-logo.svg',
}

function firstScreenDrawings(): Plugin {
  const files = Object.entries(FIRST_SCREEN_DRAWINGS).map(([id, rel]) => ({ id, file: fileURLToPath(new URL(rel, import.meta.url)) }))
  return {
    name: 'quorvel-first-screen-drawings',
    transformIndexHtml: {
      order: 'pre',
      handler(html) {
        const symbols = files.map(({ id, file }) => {
          const svg = readFileSync(file, 'utf8').trim()
          const root = /^<svg\b([^>]*)>([\s\S]*)<\/svg>$/.exec(svg)
          if (!root) throw new Error(`${file}: not one <svg> element`)
          const [, attributes = '', body = ''] = root
          const keep = [...attributes.matchAll(/\s(viewBox|preserveAspectRatio)="([^"]*)"/g)].map((m) => ` ${m[1]}="${m[2]}"`).join('')
          if (!keep.includes('viewBox')) throw new Error(`${file}: the drawing needs a viewBox`)
          return `<symbol id="${id}"${keep}>${body.replace(/\s*\n\s*/g, ' ').trim()}</symbol>`
        })
        // Not display:none: gradients inside a hidden <svg> do not paint where they are used.
        const sprite = `<svg aria-hidden="true" width="0" height="0" style="position:absolute">${symbols.join('')}</svg>`
        if (!html.includes('<body>')) throw new Error('index.html: no <body> to put the drawings in')
        return html.replace('<body>', `<body>\n    ${sprite}`)
      },
    },
  }
}

// The page engine inside the program is Chromium 102: build for it, and keep asset URLs
// absolute so that deep routes never load HTML in place of a script.
export default defineConfig({
  // Every component is written with <script setup>, so Vue's Options API is left out.
  plugins: [vue({ features: { optionsAPI: false } }), pageConfig(), messageCatalogues(), firstScreenDrawings()],
  base: '/',
  // Catalogues and other JSON become JSON.parse of a string: smaller and quicker to read than code.
  json: { stringify: true },
  build: {
    target: 'chrome102',
    cssTarget: 'chrome102',
    assetsInlineLimit: 0,
    // Chromium 102 knows modulepreload; the polyfill would only add to the first screen.
    modulePreload: { polyfill: false },
    // Terser's extra passes take a few more kB off than the default minifier.
    minify: 'terser',
    terserOptions: { ecma: 2020, compress: { passes: 2 } },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/testing/setup.ts'],
  },
})
