// The page's texts, in the owner's language. Each language's catalogue (locales/*.json: flat
// dotted keys to texts with {name} placeholders) is a chunk of its own, and only the active one
// is loaded before the page mounts; another loads when it is chosen. The build refuses a
// catalogue that lacks a key of English or holds an empty text (vite.config.ts), so a text is
// never missing at run time; the key itself shows if one ever is.
import { ref, shallowRef } from 'vue'

export type Language = 'en' | 'sl' | 'sr' | 'qps'
export type Params = Record<string, string | number>
type Catalogue = Record<string, string>

// What Settings offers. "qps" is the pseudo-locale that tests use to find texts that bypass the
// catalogue; it is reachable only through the system language (Windows' "qps-ploc").
export const LANGUAGES: { code: Language; nameKey: string }[] = [
  { code: 'en', nameKey: 'language.en' },
  { code: 'sl', nameKey: 'language.sl' },
  { code: 'sr', nameKey: 'language.sr' },
]

const loaders: Record<Language, () => Promise<{ default: Catalogue }>> = {
  en: () => import('./locales/en.json'),
  sl: () => import('./locales/sl.json'),
  sr: () => import('./locales/sr.json'),
  qps: () => import('virtual:pseudo-locale'),
}

// Intl's names for the languages: Serbian in Latin script, as its selector label is written.
const INTL_LOCALES: Record<Language, string> = { en: 'en-GB', sl: 'sl-SI', sr: 'sr-Latn-RS', qps: 'en-GB' }

export const locale = ref<Language>('en')
const messages = shallowRef<Catalogue>({})
const loaded = new Map<Language, Catalogue>()

export function isLanguage(code: unknown): code is Language {
  return typeof code === 'string' && Object.prototype.hasOwnProperty.call(loaders, code)
}

export function t(key: string, params: Params = {}): string {
  const text = messages.value[key] ?? key
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in params ? String(params[name]) : whole))
}

export function hasText(key: string): boolean {
  return key in messages.value
}

export function intlLocale(): string {
  return INTL_LOCALES[locale.value]
}

async function catalogue(lang: Language): Promise<Catalogue> {
  let found = loaded.get(lang)
  if (!found) {
    found = (await loaders[lang]()).default
    loaded.set(lang, found)
  }
  return found
}

// Codes the page does not know mean English. The language switches only once its texts are here,
// so the page never shows a mix of two.
export async function applyLanguage(code: unknown): Promise<Language> {
  const lang: Language = isLanguage(code) ? code : 'en'
  const texts = await catalogue(lang)
  messages.value = texts
  locale.value = lang
  if (typeof document !== 'undefined') document.documentElement.lang = lang === 'qps' ? 'en' : lang
  return lang
}

// The program decides the first language before the page loads: the owner's last choice, else
// the system's language. A page without the program (tests, a browser) starts in English.
export function initialLanguage(): Language {
  const given = typeof window !== 'undefined' ? window.__QUORVEL__?.language : undefined
  return isLanguage(given) ? given : 'en'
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

// Numbers in the owner's form: "3,1 MB", "39 %", "1,2 MB/s".
const UNITS = ['byte', 'kilobyte', 'megabyte', 'gigabyte'] as const

export function formatBytes(bytes: number, perSecond = false): string {
  let value = Math.max(0, bytes)
  let unit = 0
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024
    unit += 1
  }
  const digits = unit === 0 ? 0 : 1
  return new Intl.NumberFormat(intlLocale(), {
    style: 'unit',
    unit: perSecond ? `${UNITS[unit]}-per-second` : UNITS[unit],
    unitDisplay: unit === 0 ? 'long' : 'short',
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(value)
}

export function formatPercent(percent: number, fractionDigits = 0): string {
  return new Intl.NumberFormat(intlLocale(), {
    style: 'percent',
    minimumFractionDigits: fractionDigits,
    maximumFractionDigits: fractionDigits,
  }).format(percent / 100)
}

export function formatDateTime(ms: number): string {
  return new Intl.DateTimeFormat(intlLocale(), { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(ms))
}

export function formatDate(ms: number): string {
  return new Intl.DateTimeFormat(intlLocale(), { dateStyle: 'long' }).format(new Date(ms))
}

export function formatTime(ms: number): string {
  return new Intl.DateTimeFormat(intlLocale(), { hour: '2-digit', minute: '2-digit' }).format(new Date(ms))
}

// Today's checks show the time only; older ones the date as well.
export function formatCheckedAt(ms: number, now = Date.now()): string {
  return new Date(ms).toDateString() === new Date(now).toDateString() ? formatTime(ms) : formatDateTime(ms)
}

// "12 seconds", "3 minutes", "2 hours": how long something still takes, rounded up.
export function formatDuration(seconds: number): string {
  const s = Math.max(1, Math.ceil(seconds))
  const [value, unit] = s < 60 ? [s, 'second'] : s < 3600 ? [Math.ceil(s / 60), 'minute'] : [Math.ceil(s / 3600), 'hour']
  return new Intl.NumberFormat(intlLocale(), { style: 'unit', unit, unitDisplay: 'long' }).format(value)
}
