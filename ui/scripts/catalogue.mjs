// The message catalogues' rules, shared by the build (vite.config.ts) and the end-to-end checks:
// every language has every key of English with a non-empty text and the same {placeholders},
// and the pseudo-locale is English with each text wrapped and accented, so that a text on
// screen that did not come from the catalogue stands out as plain ASCII.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'

export const CATALOGUE_LANGUAGES = ['en', 'sl', 'sr']

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort().join(',')

export function readCatalogue(dir, lang) {
  return JSON.parse(readFileSync(join(dir, `${lang}.json`), 'utf8'))
}

// Every fault, one line each; empty when the catalogues are sound.
export function catalogueFaults(catalogues) {
  const faults = []
  const english = catalogues.en ?? {}
  for (const [lang, texts] of Object.entries(catalogues)) {
    if (texts === null || typeof texts !== 'object' || Array.isArray(texts)) {
      faults.push(`${lang}: not an object of texts`)
      continue
    }
    for (const [key, text] of Object.entries(texts)) {
      if (typeof text !== 'string' || text.trim() === '') faults.push(`${lang}: "${key}" is empty or not a text`)
      else if (!(key in english)) faults.push(`${lang}: "${key}" is not a key of English`)
    }
    for (const [key, text] of Object.entries(english)) {
      if (!(key in texts)) faults.push(`${lang}: "${key}" is missing`)
      else if (typeof texts[key] === 'string' && placeholders(texts[key]) !== placeholders(text)) {
        faults.push(`${lang}: "${key}" has placeholders {${placeholders(texts[key])}}, English {${placeholders(text)}}`)
      }
    }
  }
  return faults
}

const ACCENTED = {
  a: 'á', b: 'ƀ', c: 'ç', d: 'ð', e: 'é', f: 'ƒ', g: 'ĝ', h: 'ĥ', i: 'î', j: 'ĵ', k: 'ķ', l: 'ļ', m: 'ɱ',
  n: 'ñ', o: 'ö', p: 'þ', q: 'ǫ', r: 'ŕ', s: 'š', t: 'ţ', u: 'û', v: 'ṽ', w: 'ŵ', x: 'ẋ', y: 'ý', z: 'ž',
  A: 'Å', B: 'Ɓ', C: 'Ç', D: 'Ð', E: 'É', F: 'Ƒ', G: 'Ĝ', H: 'Ĥ', I: 'Î', J: 'Ĵ', K: 'Ķ', L: 'Ļ', M: 'Ṁ',
  N: 'Ñ', O: 'Ö', P: 'Þ', Q: 'Ǫ', R: 'Ŕ', S: 'Š', T: 'Ţ', U: 'Û', V: 'Ṽ', W: 'Ŵ', X: 'Ẋ', Y: 'Ý', Z: 'Ž',
}

// "Open {name}" -> "[Öþéñ {name}]": placeholders stay as they are.
export function pseudoText(text) {
  const parts = text.split(/(\{\w+\})/g)
  return `[${parts.map((part, i) => (i % 2 ? part : part.replace(/[A-Za-z]/g, (c) => ACCENTED[c]))).join('')}]`
}

export function pseudoCatalogue(english) {
  return Object.fromEntries(Object.entries(english).map(([key, text]) => [key, pseudoText(text)]))
}
