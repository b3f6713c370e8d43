import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import Start from './Start.vue'
import Welcome from './Welcome.vue'
import { installFakeBridge, reject, removeFakeBridge } from '../testing/fakeBridge'

afterEach(removeFakeBridge)

const GiB = 2 ** 30
const connection = (over: Record<string, unknown> = {}) => ({
  state: 'online', httpStatus: 200, checkAtMs: 1, checkedAtMs: 2, serverTimeMs: Date.UTC(2026, 2, 7, 9, 5), driftMs: 0, ...over,
})

async function mountStart({ conn = connection(), disk = null as unknown, os = 'windows' } = {}) {
  const bridge = installFakeBridge({ osType: os, commands: { get_connection_status: conn, get_disk_status: disk } })
  const view = mount(Start)
  await flushPromises()
  return { view, bridge }
}

const clockText = (view: ReturnType<typeof mount>) => view.get('.verdict.clock').text()
const diskText = (view: ReturnType<typeof mount>) => view.get('.verdict.disk').text()

describe('Start', () => {
  it.each([
    { drift: 300000, warning: false },
    { drift: 300001, warning: true },
    { drift: null, warning: false },
  ])('drift $drift ms: warning $warning', async ({ drift, warning }) => {
    const { view } = await mountStart({ conn: connection({ driftMs: drift }) })
    if (warning) {
      expect(clockText(view)).toContain('⚠ Time drift is more than 5 minutes!')
      expect(clockText(view)).toContain("It's important that time on this Windows is fixed to be correct.")
    } else {
      expect(clockText(view)).toBe('✓ Date and time are correct (time drift is negligible).')
    }
    view.unmount()
  })

  it('shows server and local time to the minute in the warning', async () => {
    const serverTimeMs = new Date(2026, 2, 7, 9, 5, 59).getTime()
    const { view } = await mountStart({ conn: connection({ driftMs: 400000, serverTimeMs }) })
    const paragraphs = view.findAll('.verdict.clock p').map((p) => p.text())
    expect(paragraphs[0]).toBe('ZELBO System time: 2026-03-07 09:05')
    expect(paragraphs[1]).toMatch(/^This Windows time: \d{4}-\d{2}-\d{2} \d{2}:\d{2}$/)
    view.unmount()
  })

  it.each([null, 0])('server time %s reads "Unavailable"', async (serverTimeMs) => {
    const { view } = await mountStart({ conn: connection({ driftMs: 400000, serverTimeMs }) })
    expect(view.findAll('.verdict.clock p')[0]!.text()).toBe('ZELBO System time: Unavailable')
    view.unmount()
  })

  it.each([
    {
      why: '1 TB with 3 GiB free',
      disk: { mountPoint: 'C:\\', totalBytes: 1e12, availableBytes: 3 * GiB, isLow: true },
      text: 'Disk volume "C:\\" is 99.68% full',
    },
    {
      why: 'totalBytes 0',
      disk: { mountPoint: 'D:\\', totalBytes: 0, availableBytes: 0, isLow: true },
      text: 'Disk volume "D:\\" is — full',
    },
  ])('low disk, $why', async ({ disk, text }) => {
    const { view } = await mountStart({ disk })
    expect(diskText(view)).toContain('⚠ Relevant disk volume is running low on free space!')
    expect(view.get('.verdict.disk p').text()).toBe(text)
    expect(diskText(view)).toContain("It's important that this Windows has at least 4GB of free space.")
    view.unmount()
  })

  it.each([
    { why: 'no volume', disk: null, text: '✓ Disk volume "disk" is healthy with enough free space.' },
    { why: 'the question fails', disk: reject('get_disk_status is not available'), text: '✓ Disk volume "disk" is healthy with enough free space.' },
    {
      why: 'plenty free',
      disk: { mountPoint: '/home', totalBytes: 100 * GiB, availableBytes: 50 * GiB, isLow: false },
      text: '✓ Disk volume "/home" is healthy with enough free space.',
    },
  ])('healthy disk line when $why', async ({ disk, text }) => {
    const { view } = await mountStart({ disk })
    expect(diskText(view)).toBe(text)
    view.unmount()
  })

  it('follows later events and lets go of both feeds when it closes', async () => {
    const { view, bridge } = await mountStart()
    bridge.send('connection-status', connection({ driftMs: 300001 }))
    bridge.send('disk-space', { mountPoint: 'E:\\', totalBytes: 10, availableBytes: 1, isLow: true })
    await flushPromises()
    expect(clockText(view)).toContain('⚠ Time drift is more than 5 minutes!')
    expect(view.get('.verdict.disk p').text()).toBe('Disk volume "E:\\" is 90.00% full')
    view.unmount()
    expect(bridge.listenerCount('connection-status')).toBe(0)
    expect(bridge.listenerCount('disk-space')).toBe(0)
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
