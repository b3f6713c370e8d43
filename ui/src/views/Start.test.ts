import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import Start from './Start.vue'
import Welcome from './Welcome.vue'
import { applyLanguage } from '../i18n'
import { installFakeBridge, reject, removeFakeBridge } from '../testing/fakeBridge'

afterEach(removeFakeBridge)

const GiB = 2 ** 30
const connection = (over: Record<string, unknown> = {}) => ({
  state: 'online', httpStatus: 200, checkAtMs: 1, checkedAtMs: Date.now(), serverTimeMs: Date.UTC(2026, 2, 7, 9, 5), driftMs: 0, ...over,
})

async function mountStart({ conn = connection() as unknown, disk = null as unknown, os = 'windows' } = {}) {
  const bridge = installFakeBridge({ osType: os, commands: { get_connection_status: conn, get_disk_status: disk } })
  const view = mount(Start)
  await flushPromises()
  return { view, bridge }
}

const verdict = (view: ReturnType<typeof mount>, which: 'clock' | 'disk') => {
  const block = view.get(`.verdict.${which}`)
  return { look: block.attributes('data-verdict'), text: block.text() }
}

describe('Start: the clock verdict is good only on a fresh check that measured the drift', () => {
  it.each([
    { why: 'drift at the limit', conn: connection({ driftMs: 300000 }), look: 'ok', text: '✓ Date and time are correct' },
    { why: 'drift past the limit', conn: connection({ driftMs: 300001 }), look: 'bad', text: '⚠ Time drift is more than 5 minutes!' },
    { why: 'offline', conn: connection({ state: 'offline', driftMs: null, serverTimeMs: null }), look: 'unknown', text: 'not checked yet — no connection' },
    { why: 'not checked yet', conn: connection({ state: 'checking', driftMs: null, checkedAtMs: null }), look: 'unknown', text: 'Checking the date and time' },
    { why: 'online without a server date', conn: connection({ driftMs: null, serverTimeMs: null }), look: 'unknown', text: 'could not be checked' },
    { why: 'a check ten minutes old', conn: connection({ checkedAtMs: Date.now() - 600_000 }), look: 'unknown', text: 'could not be checked' },
  ])('$why: $look', async ({ conn, look, text }) => {
    const { view } = await mountStart({ conn })
    expect(verdict(view, 'clock').look).toBe(look)
    expect(verdict(view, 'clock').text).toContain(text)
    expect(view.find('.verdict.clock.ok').exists()).toBe(look === 'ok')
    view.unmount()
  })

  it('shows the server and the local time in the warning, and when the clock was checked', async () => {
    const serverTimeMs = new Date(2026, 2, 7, 9, 5, 59).getTime()
    const { view } = await mountStart({ conn: connection({ driftMs: 400000, serverTimeMs }) })
    const paragraphs = view.findAll('.verdict.clock p').map((p) => p.text())
    expect(paragraphs[0]).toBe('ZELBO System time: 7 Mar 2026, 09:05')
    expect(paragraphs[1]).toMatch(/^This Windows time: \d{1,2} \w{3} \d{4}, \d{2}:\d{2}$/)
    expect(view.get('.verdict.clock .checked-at').text()).toMatch(/^Last checked \d{2}:\d{2}$/)
    view.unmount()
  })

  it.each([null, 0])('server time %s reads "Unavailable"', async (serverTimeMs) => {
    const { view } = await mountStart({ conn: connection({ driftMs: 400000, serverTimeMs }) })
    expect(view.findAll('.verdict.clock p')[0]!.text()).toBe('ZELBO System time: Unavailable')
    view.unmount()
  })
})

describe('Start: the verdicts age only while the page can be seen', () => {
  const setVisibility = (state: 'visible' | 'hidden') => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state })
    document.dispatchEvent(new Event('visibilitychange'))
  }
  afterEach(() => {
    setVisibility('visible')
    vi.useRealTimers()
  })

  it('a hidden page does not tick, and a check that aged meanwhile is not shown as good once it is shown', async () => {
    vi.useFakeTimers()
    const { view } = await mountStart({ conn: connection({ checkedAtMs: Date.now() }) })
    try {
      expect(verdict(view, 'clock').look).toBe('ok')
      setVisibility('hidden')
      vi.advanceTimersByTime(600_000)
      await flushPromises()
      expect(verdict(view, 'clock').look).toBe('ok')
      setVisibility('visible')
      await flushPromises()
      expect(verdict(view, 'clock').look).toBe('unknown')
    } finally {
      view.unmount()
    }
  })
})

describe('Start: the disk verdict', () => {
  it.each([
    {
      why: '1 TB with 3 GiB free',
      disk: { mountPoint: 'C:\\', totalBytes: 1e12, availableBytes: 3 * GiB, isLow: true },
      look: 'bad',
      text: 'Disk volume "C:\\" is 99.68% full (3.0 GB free).',
    },
    {
      why: 'plenty free',
      disk: { mountPoint: '/home', totalBytes: 100 * GiB, availableBytes: 50 * GiB, isLow: false },
      look: 'ok',
      text: '✓ Disk volume "/home" is healthy with enough free space (50.0 GB free).',
    },
    { why: 'no volume matched', disk: null, look: 'unknown', text: 'Disk space could not be measured.' },
    { why: 'the question fails', disk: reject('get_disk_status is not available'), look: 'unknown', text: 'Disk space could not be measured.' },
    {
      why: 'a volume that reports no size',
      disk: { mountPoint: 'D:\\', totalBytes: 0, availableBytes: 0, isLow: true },
      look: 'unknown',
      text: 'Disk space could not be measured.',
    },
  ])('$why: $look', async ({ disk, look, text }) => {
    const { view } = await mountStart({ disk })
    expect(verdict(view, 'disk').look).toBe(look)
    expect(verdict(view, 'disk').text).toContain(text)
    view.unmount()
  })

  it('follows later events and lets go of both feeds when it closes', async () => {
    const { view, bridge } = await mountStart()
    bridge.send('connection-status', connection({ driftMs: 300001 }))
    bridge.send('disk-space', { mountPoint: 'E:\\', totalBytes: 10, availableBytes: 1, isLow: true, checkedAtMs: Date.now() })
    await flushPromises()
    expect(verdict(view, 'clock').look).toBe('bad')
    expect(view.get('.verdict.disk p').text()).toBe('Disk volume "E:\\" is 90.00% full (1 byte free).')
    expect(view.get('.verdict.disk .checked-at').text()).toMatch(/^Last checked \d{2}:\d{2}$/)
    view.unmount()
    expect(bridge.listenerCount('connection-status')).toBe(0)
    expect(bridge.listenerCount('disk-space')).toBe(0)
  })
})

describe('Start in the owner\'s language', () => {
  it('writes numbers, sizes and dates in the Slovenian form', async () => {
    await applyLanguage('sl')
    const serverTimeMs = new Date(2026, 2, 7, 9, 5).getTime()
    const { view } = await mountStart({
      conn: connection({ driftMs: 400000, serverTimeMs }),
      disk: { mountPoint: 'C:\\', totalBytes: 1e12, availableBytes: 3.5 * GiB, isLow: true },
    })
    expect(view.get('h1').text()).toBe('Začnite s pregledom')
    expect(view.findAll('.verdict.clock p')[0]!.text()).toBe('Čas sistema ZELBO: 7. mar. 2026, 09:05')
    // Intl puts a no-break space between a number and its unit or per cent sign.
    expect(view.get('.verdict.disk p').text().replace(/\u00a0/g, ' ')).toBe('Disk »C:\\« je zaseden 99,62 % (3,5 GB prostega).')
    view.unmount()
  })
})

describe('operating-system word', () => {
  it.each([
    { os: 'windows', word: 'Windows' },
    { os: 'macos', word: 'Mac' },
    { os: 'linux', word: 'Linux' },
    { os: 'freebsd', word: 'freebsd' },
  ])('$os reads $word on the welcome page', async ({ os, word }) => {
    installFakeBridge({ osType: os })
    const view = mount(Welcome)
    await flushPromises()
    expect(view.get('h1').text()).toBe('Welcome to your Quorvel')
    expect(view.text()).toContain(`the place to review and manage ZELBO POS things on this ${word}.`)
    expect(view.get('.note').text()).toBe(`* Note that Quorvel keeps on running in your ${word} tray, so you can close this window anytime.`)
  })
})
