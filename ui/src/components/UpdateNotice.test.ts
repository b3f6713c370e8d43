import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import UpdateNotice from './UpdateNotice.vue'
import { applyLanguage } from '../i18n'
import { LATER_KEY, compareVersions, createSelfUpdate, isOffered, localDay, pubDateMs, selfUpdate } from '../state/selfUpdate'

const release = { version: '2.0.1', currentVersion: '1.0.0', notes: 'Faster start.\nFixed printing.', pubDate: '2025-05-01 9:30:00.0 +02:00:00' }
const noon = (day: string) => new Date(`${day}T12:00:00`).getTime()

beforeEach(() => {
  localStorage.clear()
  selfUpdate.state.offer = null
  selfUpdate.state.later = null
})
afterEach(async () => {
  vi.useRealTimers()
  await applyLanguage('en')
})

describe('which version is newer', () => {
  it.each([
    ['2.0.1', '2.0.0', 1],
    ['2.0.0', '2.0.1', -1],
    ['10.0.0', '9.9.9', 1],
    ['1.2.3', '1.2.3', 0],
    ['1.2.3', '1.2.3-rc.1', 1],
    ['1.2.3-rc.2', '1.2.3-rc.10', -1],
    ['1.2.3-rc.1', '1.2.3-beta', 1],
    ['1.2.3-alpha', '1.2.3-alpha.1', -1],
    ['1.2.3-1', '1.2.3-alpha', -1],
    ['1.2.3+7', '1.2.3', 0],
  ])('%s against %s gives %i', (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order)
  })
})

describe('when the offer shows', () => {
  it.each([
    { why: 'nothing found', offer: null, later: null, day: '2025-05-02', shown: false },
    { why: 'found and never put off', offer: '2.0.1', later: null, day: '2025-05-02', shown: true },
    { why: 'put off today', offer: '2.0.1', later: { version: '2.0.1', day: '2025-05-02' }, day: '2025-05-02', shown: false },
    { why: 'put off yesterday', offer: '2.0.1', later: { version: '2.0.1', day: '2025-05-01' }, day: '2025-05-02', shown: true },
    { why: 'a newer version than the one put off today', offer: '2.0.2', later: { version: '2.0.1', day: '2025-05-02' }, day: '2025-05-02', shown: true },
    { why: 'the release of a pre-release put off today', offer: '2.0.1', later: { version: '2.0.1-rc.1', day: '2025-05-02' }, day: '2025-05-02', shown: true },
    { why: 'an older version than the one put off today', offer: '2.0.0', later: { version: '2.0.1', day: '2025-05-02' }, day: '2025-05-02', shown: false },
  ])('$why: shown $shown', ({ offer, later, day, shown }) => {
    expect(isOffered(offer ? { version: offer } : null, later, noon(day))).toBe(shown)
  })
})

describe('the release date as the program writes it', () => {
  it.each([
    ['2025-05-01 9:30:00.0 +02:00:00', Date.UTC(2025, 4, 1, 7, 30, 0)],
    ['2025-05-01 19:05:07.123456789 -05:30:00', Date.UTC(2025, 4, 2, 0, 35, 7, 123)],
    ['2024-02-29 0:00:00.12 +00:00:00', Date.UTC(2024, 1, 29, 0, 0, 0, 120)],
    ['2025-05-01T09:30:00Z', null],
    ['yesterday', null],
    [null, null],
  ])('%s is %s', (text, ms) => {
    expect(pubDateMs(text)).toBe(ms)
  })
})

describe('the update notice', () => {
  it('shows the version, the date and the notes in the owner\'s language', async () => {
    await applyLanguage('sl')
    selfUpdate.take(release)
    const notice = mount(UpdateNotice)
    expect(notice.get('h2').text()).toBe('Na voljo je nova različica programa Quorvel')
    expect(notice.get('.update-version').text()).toBe('Različica 2.0.1')
    expect(notice.get('.update-version strong').attributes('translate')).toBe('no')
    expect(notice.get('.update-date').text()).toBe('Objavljeno 1. maj 2025')
    expect((notice.get('.update-notes').element as HTMLElement).textContent).toBe('Faster start.\nFixed printing.')
    expect(notice.get('.later').text()).toBe('Pozneje')
    notice.unmount()
  })

  it('shows the server\'s notes as text, never as markup', async () => {
    const notes = '<b>New</b><img src="x" onerror="window.hacked=1"><a href="https://evil.example">here</a>'
    selfUpdate.take({ ...release, notes })
    const notice = mount(UpdateNotice, { attachTo: document.body })
    await flushPromises()
    const shown = notice.get('.update-notes')
    expect(shown.text()).toBe(notes)
    expect(shown.findAll('b, img, a')).toHaveLength(0)
    expect(document.querySelectorAll('.update-notice img, .update-notice a')).toHaveLength(0)
    notice.unmount()
  })

  it('leaves out a date and notes the release does not give', () => {
    selfUpdate.take({ version: '2.0.1', notes: null, pubDate: null })
    const notice = mount(UpdateNotice)
    expect(notice.find('.update-date').exists()).toBe(false)
    expect(notice.find('.update-notes').exists()).toBe(false)
    expect(notice.find('h3').exists()).toBe(false)
    notice.unmount()
  })

  it('"Later" hides it for the day, across a reload of the page, until a newer version', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] })
    vi.setSystemTime(new Date('2025-05-02T09:00:00'))
    selfUpdate.take(release)
    const notice = mount(UpdateNotice)
    await notice.get('.later').trigger('click')
    expect(notice.find('.update-notice').exists()).toBe(false)
    expect(JSON.parse(localStorage.getItem(LATER_KEY)!)).toEqual({ version: '2.0.1', day: '2025-05-02' })

    // A page loaded again the same day reads the choice back.
    const reloaded = createSelfUpdate()
    reloaded.take(release)
    expect(reloaded.shown()).toBe(false)

    // The next morning the notice is back by itself.
    vi.setSystemTime(new Date('2025-05-03T07:00:00'))
    vi.advanceTimersByTime(60_000)
    await flushPromises()
    expect(notice.find('.update-notice').exists()).toBe(true)
    notice.unmount()
  })

  it('"Later" does not hide a newer version found the same day', async () => {
    selfUpdate.take(release)
    const notice = mount(UpdateNotice)
    await notice.get('.later').trigger('click')
    selfUpdate.take({ ...release, version: '2.0.2' })
    await flushPromises()
    expect(notice.get('.update-version strong').text()).toBe('2.0.2')
    notice.unmount()
  })

  it('keeps the newer of two finds that come in either order', () => {
    const offers = createSelfUpdate()
    offers.take({ version: '2.0.2' })
    offers.take({ version: '2.0.1' })
    offers.take(null)
    offers.take({ notes: 'no version' })
    expect(offers.state.offer?.version).toBe('2.0.2')
    expect(localDay(noon('2025-05-02'))).toBe('2025-05-02')
  })
})
