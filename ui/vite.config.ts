import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The page engine inside the program is Chromium 102: build for it, and keep asset URLs
// absolute so that deep routes never load HTML in place of a script.
export default defineConfig({
  plugins: [vue()],
  base: '/',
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
