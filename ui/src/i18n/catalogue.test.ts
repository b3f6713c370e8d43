// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { fileURLToPath } from 'node:url'
import { CATALOGUE_LANGUAGES, catalogueFaults, pseudoText, readCatalogue } from '../../scripts/catalogue.mjs'

const LOCALES = fileURLToPath(new URL('./locales', import.meta.url))

describe('message catalogues', () => {
  it('the shipped catalogues are complete: every key of English, no empty text, the same placeholders', () => {
    const catalogues = Object.fromEntries(CATALOGUE_LANGUAGES.map((lang) => [lang, readCatalogue(LOCALES, lang)]))
    expect(catalogueFaults(catalogues)).toEqual([])
  })

  it.each([
    { why: 'a missing key', sl: { b: 'B {n}' }, fault: 'sl: "a" is missing' },
    { why: 'an empty text', sl: { a: ' ', b: 'B {n}' }, fault: 'sl: "a" is empty or not a text' },
    { why: 'a key English does not have', sl: { a: 'A', b: 'B {n}', c: 'C' }, fault: 'sl: "c" is not a key of English' },
    { why: 'another placeholder', sl: { a: 'A', b: 'B {m}' }, fault: 'sl: "b" has placeholders {m}, English {n}' },
  ])('refuses $why', ({ sl, fault }) => {
    expect(catalogueFaults({ en: { a: 'A', b: 'B {n}' }, sl })).toEqual([fault])
  })

  it('the pseudo-locale wraps and accents every letter but keeps placeholders', () => {
    expect(pseudoText('Update {app} to v{version}.')).toBe('[Ûþðáţé {app} ţö ṽ{version}.]')
  })
})
