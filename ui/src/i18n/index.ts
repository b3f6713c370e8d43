import { createI18n } from 'vue-i18n'

// Only the sidebar subtitles are translated; every other text of the page is English.
export const messages = {
  en: {
    nav: {
      start: { subtitle: 'Overview' },
      account: { subtitle: 'Login & account' },
      data: { subtitle: 'Backups & storage' },
      apps: { subtitle: 'Install & update' },
      other: { subtitle: 'Licenses & status' },
      settings: { subtitle: 'Preferences' },
    },
  },
  sl: {
    nav: {
      start: { subtitle: 'Pregled' },
      account: { subtitle: 'Prijava in račun' },
      data: { subtitle: 'Varnostne kopije in hramba' },
      apps: { subtitle: 'Namestitev in posodobitve' },
      other: { subtitle: 'Licence in stanje' },
      settings: { subtitle: 'Nastavitve' },
    },
  },
  sr: {
    nav: {
      start: { subtitle: 'Pregled' },
      account: { subtitle: 'Prijava i nalog' },
      data: { subtitle: 'Rezervne kopije i skladište' },
      apps: { subtitle: 'Instalacija i ažuriranje' },
      other: { subtitle: 'Licence i status' },
      settings: { subtitle: 'Podešavanja' },
    },
  },
}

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
