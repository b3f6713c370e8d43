import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The page engine inside the program is Chromium 102: build for it, and keep asset URLs
// absolute so that deep routes never load HTML in place of a script.
export default defineConfig({
  plugins: [vue()],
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
