import { createI18n } from 'vue-i18n'
import messages from './messages.json'

// Only the sidebar subtitles are translated; every other text of the page is English.
// The build hands the catalogue over already parsed (see vite.config.ts), so the page carries no
// message compiler; its shape (locales and keys) is the one of messages.json.
export { messages }

export type Language = keyof typeof messages
export const LANGUAGES: { code: Language; name: string }[] = [
  { code: 'en', name: 'English' },
  { code: 'sl', name: 'Slovenščina' },
  { code: 'sr', name: 'Srpski' },
]

export function createAppI18n() {
  return createI18n({ legacy: false, locale: 'en', fallbackLocale: 'en', messages })
}

export const i18n = createAppI18n()

export function isLanguage(code: unknown): code is Language {
  return typeof code === 'string' && Object.prototype.hasOwnProperty.call(messages, code)
}

// Codes the catalogue does not know fall back to English.
export function applyLanguage(code: unknown, target = i18n) {
  const lang: Language = isLanguage(code) ? code : 'en'
  target.global.locale.value = lang
  if (typeof document !== 'undefined') document.documentElement.lang = lang
}

// The stored value is JSON text; anything but a JSON string means English.
export function parseStoredLanguage(stored: unknown): string {
  if (typeof stored !== 'string' || stored === '') return 'en'
  try {
    const value: unknown = JSON.parse(stored)
    return typeof value === 'string' ? value : 'en'
  } catch {
    return 'en'
  }
}
