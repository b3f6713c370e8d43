// Every component test starts with the English catalogue loaded, as the page does before it
// mounts. The others are loaded once here, so that a switch in a test takes one microtask turn
// like a switch to a language the page has already shown.
import { beforeAll, beforeEach } from 'vitest'
import { applyLanguage } from '../i18n'

beforeAll(async () => {
  for (const lang of ['sl', 'sr', 'qps']) await applyLanguage(lang)
})

beforeEach(async () => {
  await applyLanguage('en')
})
