import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import UpdateNotice from './UpdateNotice.vue'
import { applyLanguage } from '../i18n'
import { installFakeBridge, removeFakeBridge } from '../testing/fakeBridge'
import { classifyFailure } from '../state/failures'
import { LATER_KEY, compareVersions, createSelfUpdate, isOffered, localDay, pubDateMs, selfUpdate } from '../state/selfUpdate'

const release = { version: '2.0.1', currentVersion: '1.0.0', notes: 'Faster start.\nFixed printing.', pubDate: '2025-05-01 9:30:00.0 +02:00:00' }
// Every notice a test mounts goes when the test ends, passed or not: a notice left mounted would
// keep holding the update's feeds.
const mounted: { unmount(): void }[] = []
const show = (options: Parameters<typeof mount>[1] = {}) => {
  const notice = mount(UpdateNotice, options)
  mounted.push(notice)
  return notice
}

const noon = (day: string) => new Date(`${day}T12:00:00`).getTime()

beforeEach(() => {
  localStorage.clear()
  Object.assign(selfUpdate.state, { offer: null, later: null, operation: null, progress: null })
  installFakeBridge({ commands: { self_update_state: { state: 'idle', version: null, package: null, error: null, kept: false } } })
})
afterEach(async () => {
  for (const notice of mounted.splice(0)) notice.unmount()
  removeFakeBridge()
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
    const notice = show()
    expect(notice.get('h2').text()).toBe('Na voljo je nova različica programa Quorvel')
    expect(notice.get('.update-version').text()).toBe('Različica 2.0.1')
    expect(notice.get('.update-version strong').attributes('translate')).toBe('no')
    expect(notice.get('.update-date').text()).toBe('Objavljeno 1. maj 2025')
    expect((notice.get('.update-notes').element as HTMLElement).textContent).toBe('Faster start.\nFixed printing.')
    expect(notice.get('.later').text()).toBe('Pozneje')
  })

  it('shows the server\'s notes as text, never as markup', async () => {
    const notes = '<b>New</b><img src="x" onerror="window.hacked=1"><a href="https://evil.example">here</a>'
    selfUpdate.take({ ...release, notes })
    const notice = show({ attachTo: document.body })
    await flushPromises()
    const shown = notice.get('.update-notes')
    expect(shown.text()).toBe(notes)
    expect(shown.findAll('b, img, a')).toHaveLength(0)
    expect(document.querySelectorAll('.update-notice img, .update-notice a')).toHaveLength(0)
  })

  it('leaves out a date and notes the release does not give', () => {
    selfUpdate.take({ version: '2.0.1', notes: null, pubDate: null })
    const notice = show()
    expect(notice.find('.update-date').exists()).toBe(false)
    expect(notice.find('.update-notes').exists()).toBe(false)
    expect(notice.find('h3').exists()).toBe(false)
  })

  it('"Later" hides it for the day, across a reload of the page, until a newer version', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] })
    vi.setSystemTime(new Date('2025-05-02T09:00:00'))
    selfUpdate.take(release)
    const notice = show()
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
  })

  it('the next morning comes back while the page is seen, and at once when a hidden page is shown', async () => {
    const setVisibility = (state: 'visible' | 'hidden') => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state })
      document.dispatchEvent(new Event('visibilitychange'))
    }
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] })
    vi.setSystemTime(new Date('2025-05-02T09:00:00'))
    selfUpdate.take(release)
    const notice = show()
    try {
      await notice.get('.later').trigger('click')
      setVisibility('hidden')
      vi.setSystemTime(new Date('2025-05-03T07:00:00'))
      vi.advanceTimersByTime(10 * 60_000)
      await flushPromises()
      expect(notice.find('.update-notice').exists()).toBe(false)
      setVisibility('visible')
      await flushPromises()
      expect(notice.find('.update-notice').exists()).toBe(true)
    } finally {
      setVisibility('visible')
    }
  })

  it('"Later" does not hide a newer version found the same day', async () => {
    selfUpdate.take(release)
    const notice = show()
    await notice.get('.later').trigger('click')
    selfUpdate.take({ ...release, version: '2.0.2' })
    await flushPromises()
    expect(notice.get('.update-version strong').text()).toBe('2.0.2')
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

describe('installing the new version', () => {
  const record = (state: string, extra: Record<string, unknown> = {}) => ({ state, version: '2.0.1', package: null, command: null, error: null, kept: false, atQuit: false, ...extra })

  it('follows the download and both checks until the package is ready', async () => {
    const bridge = installFakeBridge({ commands: { self_update_state: record('idle'), self_update_download: null, self_update_cancel: null } })
    selfUpdate.take(release)
    const notice = show()
    await flushPromises()
    await notice.get('.install').trigger('click')
    expect(bridge.invocations('self_update_download')).toEqual([{}])

    bridge.send('self-update-state', record('downloading'))
    bridge.send('self-update-progress', { id: 'quorvel', receivedBytes: 250, totalBytes: 1000, resumedFrom: 0, bytesPerSecond: 100, done: false })
    await flushPromises()
    expect(notice.get('.progress-label').text()).toBe('Downloading the new version…')
    expect(notice.get('[role="progressbar"]').attributes('aria-valuenow')).toBe('25')
    expect(notice.find('.install').exists()).toBe(false)
    expect(notice.find('.later').exists()).toBe(false)
    await notice.get('.cancel').trigger('click')
    expect(bridge.invocations('self_update_cancel')).toEqual([{}])

    bridge.send('self-update-state', record('verifying'))
    await flushPromises()
    expect(notice.get('.update-step').text()).toBe('Checking that the new version comes from ZELBO…')
    expect(notice.find('.cancel').exists()).toBe(false)

    bridge.send('self-update-state', record('ready', { package: '/tmp/quorvel-download-1/quorvel_2.0.1_amd64.deb' }))
    await flushPromises()
    expect(notice.get('.update-step').text()).toBe('The new version is downloaded and checked.')
    expect(notice.get('.update-package').text()).toBe('/tmp/quorvel-download-1/quorvel_2.0.1_amd64.deb')
    expect(notice.find('.install').exists()).toBe(false)
  })

  it('"Install now" on Windows starts the checked installer, and says that Quorvel closes', async () => {
    const bridge = installFakeBridge({ commands: { self_update_state: record('ready', { package: 'C:\\Temp\\quorvel-download-1\\setup.exe' }), self_update_install: null } })
    selfUpdate.take(release)
    const notice = show()
    await flushPromises()
    expect(notice.get('.update-package').text()).toBe('C:\\Temp\\quorvel-download-1\\setup.exe')
    expect(notice.get('.update-closes').text()).toBe('Quorvel closes while the new version is installed.')
    expect(notice.find('.update-command').exists()).toBe(false)
    await notice.get('.install-now').trigger('click')
    expect(bridge.invocations('self_update_install')).toEqual([{}])
    bridge.send('self-update-state', record('started', { package: 'C:\\Temp\\quorvel-download-1\\setup.exe' }))
    await flushPromises()
    expect(notice.get('.update-step').text()).toBe('The new version is being installed; Quorvel closes.')
    expect(notice.find('.install-now').exists()).toBe(false)
  })

  it('"When I close Quorvel" is chosen and taken back in the owner\'s language, and "Install now" stays', async () => {
    await applyLanguage('sl')
    const setup = 'C:\\Temp\\quorvel-download-1\\setup.exe'
    const bridge = installFakeBridge({ commands: { self_update_state: record('ready', { package: setup }), self_update_at_quit: null } })
    selfUpdate.take(release)
    const notice = show()
    await flushPromises()
    await notice.get('.at-quit').trigger('click')
    expect(bridge.invocations('self_update_at_quit')).toEqual([{ enabled: true }])
    expect(notice.find('.update-closes').exists()).toBe(true)

    bridge.send('self-update-state', record('ready', { package: setup, atQuit: true }))
    await flushPromises()
    expect(notice.get('.update-at-quit').text()).toBe('Nova različica se bo namestila, ko boste zaprli Quorvel.')
    expect(notice.find('.update-closes').exists()).toBe(false)
    expect(notice.find('.install-now').exists()).toBe(true)
    await notice.get('.at-quit-undo').trigger('click')
    expect(bridge.invocations('self_update_at_quit')).toEqual([{ enabled: true }, { enabled: false }])

    bridge.send('self-update-state', record('ready', { package: setup, atQuit: false }))
    await flushPromises()
    expect(notice.find('.update-at-quit').exists()).toBe(false)
    expect(notice.get('.at-quit').text()).toBe('Ko zaprem Quorvel')
  })

  it('"Later" on a checked package hides it for the day, also when the page loaded after the find', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(noon('2025-05-02'))
    installFakeBridge({ commands: { self_update_state: record('ready', { package: '/tmp/quorvel-download-1/quorvel_2.0.1_amd64.deb', command: "sudo apt install '/tmp/x.deb'" }) } })
    const notice = show()
    await flushPromises()
    expect(notice.find('.update-notice').exists()).toBe(true)
    await notice.get('.later').trigger('click')
    expect(notice.find('.update-notice').exists()).toBe(false)
    expect(JSON.parse(localStorage.getItem(LATER_KEY) ?? 'null')).toEqual({ version: '2.0.1', day: '2025-05-02' })
    expect(selfUpdate.shown(noon('2025-05-03'))).toBe(true)
  })

  it('on Linux the ready .deb comes with the administrator\'s command instead of "Install now"', async () => {
    await applyLanguage('sr')
    const command = "sudo apt install '/tmp/quorvel-download-1/quorvel_2.0.1_amd64.deb'"
    installFakeBridge({ commands: { self_update_state: record('ready', { package: '/tmp/quorvel-download-1/quorvel_2.0.1_amd64.deb', command }) } })
    selfUpdate.take(release)
    const notice = show()
    await flushPromises()
    expect(notice.text()).toContain('Da biste je instalirali, pokrenite ovu komandu u terminalu kao administrator:')
    expect(notice.get('.update-command').text()).toBe(command)
    expect(notice.get('.update-command').attributes('translate')).toBe('no')
    expect(notice.find('.install-now').exists()).toBe(false)
  })

  it('"Install now" refused without a move is shown as a failure', async () => {
    installFakeBridge({ commands: {} })
    selfUpdate.follow(record('ready', { package: 'C:\\q.exe' }))
    await selfUpdate.installNow()
    expect(selfUpdate.state.operation).toMatchObject({ state: 'failed', error: 'command self_update_install not found', package: 'C:\\q.exe' })
  })

  it.each([
    {
      why: 'a package whose signature does not hold',
      error: 'The update package /tmp/quorvel-download-1/q.deb was not started: its signature does not hold (bad signature: the file is not the one that was signed)',
      says: 'This installer was blocked to protect the computer: it is not signed by ZELBO. Nothing was started.',
    },
    {
      why: 'a version that is not newer',
      error: 'The update to a newer version was not taken: the server offers none any more (running 1.0.0)',
      says: 'The ZELBO server sent an answer that cannot be used.',
    },
    {
      why: 'a cut connection',
      error: 'Recv failure: Connection reset by peer',
      says: 'The ZELBO server could not be reached: there is no connection, or it was cut.',
    },
  ])('says in the owner\'s words that nothing changed after $why, and offers Install again', async ({ error, says }) => {
    installFakeBridge({ commands: { self_update_state: record('failed', { error }) } })
    selfUpdate.take(release)
    const notice = show()
    await flushPromises()
    expect(notice.get('.failure-title').text()).toBe('Quorvel was not updated.')
    expect(notice.get('.failure-message').text()).toBe(says)
    expect(notice.get('.update-unchanged').text()).toBe('Nothing was changed: Quorvel stays as it is.')
    expect(notice.find('.install').exists()).toBe(true)
  })

  it('says that a stopped download changed nothing', async () => {
    installFakeBridge({ commands: { self_update_state: record('cancelled', { error: 'request cancelled', kept: true }) } })
    selfUpdate.take(release)
    const notice = show()
    await flushPromises()
    expect(notice.get('.update-step').text()).toBe('The download was stopped.')
    expect(notice.get('.update-unchanged').text()).toBe('Nothing was changed: Quorvel stays as it is.')
  })

  it('a page that loads during the checks shows them, even when the offer was put off', async () => {
    localStorage.setItem(LATER_KEY, JSON.stringify({ version: '2.0.1', day: localDay(Date.now()) }))
    const offers = createSelfUpdate()
    offers.take(release)
    expect(offers.shown()).toBe(false)
    offers.follow(record('verifying'))
    expect(offers.shown()).toBe(true)
    offers.follow(record('failed', { error: 'x' }))
    expect(offers.shown()).toBe(false)
  })

  it('a refusal that moved nothing is shown as a failure, and one under way is left as it shows', async () => {
    installFakeBridge({ commands: {} })
    selfUpdate.take(release)
    await selfUpdate.install()
    expect(selfUpdate.state.operation).toMatchObject({ state: 'failed', error: 'command self_update_download not found' })
    selfUpdate.follow(record('ready'))
    await selfUpdate.install()
    expect(selfUpdate.state.operation?.state).toBe('ready')
  })
})

// The program's own words for the update's failures (src/self_install/self_install.cpp, as its
// unit test sees them), each in the kind that tells the owner what to do.
describe('the kinds of the update\'s failures', () => {
  it.each([
    ['The update package /tmp/row-1/quorvel-download-a/q.deb was not started: its signature does not hold (signed with another key than the trusted one (the signature names key 1817B52DD68138F4, the trusted key is 0A1B2C3D4E5F6071))', 'blocked', false],
    ['The update package /tmp/row-2/quorvel-download-b/setup.exe was not started: it is signed by "Quorvel Test Publisher" (SHA-256 ab12), who is not in updater_publishers', 'blocked', false],
    ['The update package /tmp/q/setup.exe was not started: its code signature could not be verified (no signature)', 'blocked', false],
    ['The update to 0.0.9 was not taken: it is not newer than the running version (running 0.1.0)', 'server', false],
    ['The update package is too large: 6000 bytes, at most 4096 are accepted', 'server', false],
    ['Quorvel is already being updated. Wait until it has finished.', 'busy', true],
    ['refused http://127.0.0.1:4443/q.deb: only https:// addresses are allowed', 'blocked', false],
  ])('%s is %s', (text, kind, retry) => {
    expect(classifyFailure(text)).toMatchObject({ kind, retry, technical: text })
  })
})
