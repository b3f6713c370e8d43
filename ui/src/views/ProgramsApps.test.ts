import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ProgramsApps from './ProgramsApps.vue'
import { shell } from '../state/shellState'
import config from 'virtual:quorvel-config'
import { deferred, installFakeBridge, reject, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge'

type Status = Record<string, unknown>
const card = (id: string, name: string, status: Status) => ({
  id,
  name,
  description: `${name} does things.`,
  status: { installed: false, update_available: false, ...status },
})

const pos = card('zelbopos', 'ZELBO POS', { installed: true, update_available: true, installed_version_number: '2.4.1', installed_version_label: '318', latest_version_number: '2.5.0', latest_version_label: '330' })
const office = card('zelbooffice', 'ZELBO Office', { installed: false, latest_version_number: '5.1.0' })

beforeEach(() => {
  shell.state.statusMessages.splice(0, Infinity, 'Quorvel is ready.')
  shell.setProgress('hidden')
})
afterEach(removeFakeBridge)

async function mountApps(commands: Record<string, unknown>) {
  const bridge = installFakeBridge({ commands })
  const view = mount(ProgramsApps)
  await flushPromises()
  return { view, bridge }
}

// Both catalogue apps, with an install and an update that finish when the test says so.
async function mountWithTwoHeldOperations() {
  const installing = deferred()
  const updating = deferred()
  const mounted = await mountApps({
    apps_get_apps_with_status: [pos, office],
    apps_install: () => installing.promise,
    apps_update: () => updating.promise,
  })
  return { ...mounted, installing, updating }
}

const cardEl = (view: ReturnType<typeof mount>, id: string) => view.get(`article[data-id="${id}"]`)

describe('ProgramsApps version texts', () => {
  it.each([
    { status: { installed_version_number: '2.4.1', installed_version_label: '318' }, text: 'v2.4.1 (build 318)' },
    { status: { installed_version_label: '318' }, text: '318' },
    { status: { installed_version_number: '2.4.1', installed_version_label: '' }, text: '2.4.1' },
    { status: { installed_version_number: null, installed_version: '2.4' }, text: '2.4' },
    { status: {}, text: '—' },
    { status: { installed_version_number: '', installed_version_label: '', installed_version: '' }, text: '—' },
  ])('installed $status reads "$text"', async ({ status, text }) => {
    const { view } = await mountApps({ apps_get_apps_with_status: [card('zelbopos', 'ZELBO POS', { installed: true, ...status })] })
    expect(cardEl(view, 'zelbopos').get('.installed-version').text()).toBe(text)
  })

  it('shows no "Your version" row for an app that is not installed', async () => {
    const { view } = await mountApps({ apps_get_apps_with_status: [office] })
    const el = cardEl(view, 'zelbooffice')
    expect(el.text()).not.toContain('Your version')
    expect(el.get('.latest-version').text()).toBe('5.1.0')
  })
})

describe('ProgramsApps cards', () => {
  it.each([
    { why: 'not installed', status: { installed: false }, pill: 'Not installed', pillClass: 'warn', button: 'Install', enabled: true, right: '', hint: 'Click Install to get ZELBO POS' },
    { why: 'update available', status: { installed: true, update_available: true }, pill: 'Update available', pillClass: 'warn', button: 'Update', enabled: true, right: 'new version is available', hint: 'Click Update to update your ZELBO POS' },
    { why: 'current', status: { installed: true, update_available: false }, pill: 'Installed', pillClass: 'ok', button: 'Up to date', enabled: false, right: '', hint: 'Click Update to update your ZELBO POS' },
  ])('$why', async ({ status, pill, pillClass, button, enabled, right, hint }) => {
    const { view } = await mountApps({ apps_get_apps_with_status: [card('zelbopos', 'ZELBO POS', status)] })
    const el = cardEl(view, 'zelbopos')
    expect(el.get('.pill').text()).toBe(pill)
    expect(el.get('.pill').classes()).toContain(pillClass)
    expect(el.get('button.action').text()).toBe(button)
    expect(el.get('button.action').attributes('disabled')).toBe(enabled ? undefined : '')
    expect(el.get('.new-version').text()).toBe(right)
    expect(el.get('.hint').text()).toBe(hint)
    expect(el.get('.card-title').text()).toBe('ZELBO POS')
    expect(el.get('.description').text()).toBe('ZELBO POS does things.')
  })

  it('gives an unknown id the office icon', async () => {
    const { view } = await mountApps({ apps_get_apps_with_status: [office, card('zelbonew', 'ZELBO New', {})] })
    expect(cardEl(view, 'zelbonew').get('img').attributes('src')).toBe(cardEl(view, 'zelbooffice').get('img').attributes('src'))
    expect(cardEl(view, 'zelbonew').get('img').attributes('src')).toMatch(/^data:image\/svg\+xml/)
    expect(cardEl(view, 'zelbonew').get('img').attributes('alt')).toBe('ZELBO New')
  })

  it('a failing list fetch puts the message on every card and keeps the list', async () => {
    const { view, bridge } = await mountApps({ apps_get_apps_with_status: [pos, office] })
    bridge.commands.set('apps_get_apps_with_status', reject({ message: 'Manifest fetch failed: boom' }))
    bridge.commands.set('apps_install', null)
    await cardEl(view, 'zelbooffice').get('button.action').trigger('click')
    await flushPromises()
    for (const id of ['zelbopos', 'zelbooffice']) {
      expect(cardEl(view, id).get('.hint.error').text()).toBe('Manifest fetch failed: boom')
    }
  })

  it('on a first failing fetch shows only the mobile section', async () => {
    const { view } = await mountApps({ apps_get_apps_with_status: reject('The distribution server did not answer.') })
    expect(view.findAll('article[data-id]')).toHaveLength(0)
    expect(view.get('.mobile .card-title').text()).toBe('ZELBO Mobile')
  })
})

describe('ProgramsApps install and update', () => {
  let bridge: FakeBridge
  let view: ReturnType<typeof mount>

  it('runs two overlapping operations under one busy phase', async () => {
    const held = await mountWithTwoHeldOperations()
    ;({ view, bridge } = held)
    const { installing, updating } = held

    await cardEl(view, 'zelbooffice').get('button.action').trigger('click')
    expect(shell.state.progress).toEqual({ mode: 'indeterminate', value: 0, label: 'Downloading installer.' })
    await cardEl(view, 'zelbopos').get('button.action').trigger('click')
    expect(shell.state.progress).toEqual({ mode: 'indeterminate', value: 0, label: 'Downloading updates.' })
    expect(shell.state.statusMessages.slice(0, 2)).toEqual(['Quorvel is downloading...', 'Quorvel is downloading...'])
    for (const id of ['zelbooffice', 'zelbopos']) {
      expect(cardEl(view, id).get('button.action').text()).toBe('Downloading…')
      expect(cardEl(view, id).get('button.action').attributes('disabled')).toBe('')
    }
    expect(bridge.invocations('apps_install')).toEqual([{ id: 'zelbooffice' }])
    expect(bridge.invocations('apps_update')).toEqual([{ id: 'zelbopos' }])

    installing.resolve(null)
    await flushPromises()
    expect(shell.state.progress.mode).toBe('indeterminate')
    expect(shell.state.statusMessages[0]).toBe('Quorvel is downloading...')
    expect(bridge.invocations('apps_get_apps_with_status')).toHaveLength(2)

    updating.resolve(null)
    await flushPromises()
    expect(shell.state.progress).toEqual({ mode: 'hidden', value: 0, label: '' })
    expect(shell.state.statusMessages[0]).toBe('Quorvel is ready.')
    expect(bridge.invocations('apps_get_apps_with_status')).toHaveLength(3)
  })

  it('a failing install shows the message in red, enables the button, and fetches nothing', async () => {
    ;({ view, bridge } = await mountApps({
      apps_get_apps_with_status: [office],
      apps_install: reject('Manifest missing download URL for this OS'),
    }))
    await cardEl(view, 'zelbooffice').get('button.action').trigger('click')
    await flushPromises()
    const el = cardEl(view, 'zelbooffice')
    expect(el.get('.hint.error').text()).toBe('Manifest missing download URL for this OS')
    expect(el.get('.hint.error').attributes('title')).toBe('Manifest missing download URL for this OS')
    expect(el.get('button.action').attributes('disabled')).toBeUndefined()
    expect(el.get('button.action').text()).toBe('Install')
    expect(bridge.invocations('apps_get_apps_with_status')).toHaveLength(1)
    expect(shell.state.statusMessages[0]).toBe('Quorvel is ready.')

    // The next attempt clears the old message while it runs.
    const retry = deferred()
    bridge.commands.set('apps_install', () => retry.promise)
    await el.get('button.action').trigger('click')
    expect(el.find('.hint.error').exists()).toBe(false)
    retry.resolve(null)
    await flushPromises()
  })

  it('finishes its status-bar work after the view has closed', async () => {
    const installing = deferred()
    ;({ view, bridge } = await mountApps({ apps_get_apps_with_status: [office], apps_install: () => installing.promise }))
    await cardEl(view, 'zelbooffice').get('button.action').trigger('click')
    view.unmount()
    installing.reject('Download failed')
    await flushPromises()
    expect(shell.state.progress.mode).toBe('hidden')
    expect(shell.state.statusMessages[0]).toBe('Quorvel is ready.')
  })
})

describe('ProgramsApps download progress', () => {
  const MiB = 1024 * 1024
  const event = (id: string, receivedBytes: number, totalBytes: number | null, bytesPerSecond = 512 * 1024) =>
    ({ id, receivedBytes, totalBytes, resumedFrom: 0, bytesPerSecond, done: false })

  it.each([
    {
      why: 'a known size gives a determinate bar with percent, size and speed',
      payload: event('zelbopos', 3 * MiB, 8 * MiB),
      card: { mode: 'percent', now: '37', text: '37% · 3.0 MB of 8.0 MB · 512.0 KB/s' },
      bar: { mode: 'percent', value: 37, label: 'Downloading updates. 37% · 3.0 MB of 8.0 MB · 512.0 KB/s' },
    },
    {
      why: 'no size from the server keeps the sliding bar',
      payload: event('zelbopos', 1536, null, 700),
      card: { mode: 'indeterminate', now: undefined, text: '1.5 KB · 700 B/s' },
      bar: { mode: 'indeterminate', value: 0, label: 'Downloading updates. 1.5 KB · 700 B/s' },
    },
  ])('$why', async ({ payload, card: want, bar }) => {
    const updating = deferred()
    const { view, bridge } = await mountApps({ apps_get_apps_with_status: [pos, office], apps_update: () => updating.promise })
    await cardEl(view, 'zelbopos').get('button.action').trigger('click')
    expect(cardEl(view, 'zelbopos').find('.download').exists()).toBe(false)
    bridge.send('download-progress', payload)
    // Progress of an app that is not being downloaded is ignored.
    bridge.send('download-progress', event('zelbooffice', 1, 2))
    await flushPromises()

    const el = cardEl(view, 'zelbopos')
    expect(el.get('.download .progress-label').text()).toBe(want.text)
    expect(el.get('.download .track').attributes('aria-valuenow')).toBe(want.now)
    expect(el.find('.download .fill.sliding').exists()).toBe(want.mode === 'indeterminate')
    expect(cardEl(view, 'zelbooffice').find('.download').exists()).toBe(false)
    expect(shell.state.progress).toEqual(bar)

    updating.resolve(null)
    await flushPromises()
    expect(cardEl(view, 'zelbopos').find('.download').exists()).toBe(false)
    expect(shell.state.progress.mode).toBe('hidden')
  })

  it('two downloads share one status-bar bar, determinate only while both sizes are known', async () => {
    const { view, bridge, installing, updating } = await mountWithTwoHeldOperations()
    await cardEl(view, 'zelbooffice').get('button.action').trigger('click')
    await cardEl(view, 'zelbopos').get('button.action').trigger('click')
    bridge.send('download-progress', event('zelbooffice', 1 * MiB, 4 * MiB))
    expect(shell.state.progress.mode).toBe('indeterminate')
    bridge.send('download-progress', event('zelbopos', 3 * MiB, 4 * MiB))
    expect(shell.state.progress).toMatchObject({ mode: 'percent', value: 50 })
    bridge.send('download-progress', event('zelbopos', 4 * MiB, null))
    expect(shell.state.progress.mode).toBe('indeterminate')

    updating.resolve(null)
    await flushPromises()
    expect(shell.state.progress).toMatchObject({ mode: 'percent', value: 25 })
    installing.resolve(null)
    await flushPromises()
    expect(shell.state.progress.mode).toBe('hidden')
  })
})

describe('ProgramsApps across a visit elsewhere', () => {
  it('a returning view still shows the running card as busy, and the busy phase spans both visits', async () => {
    const { view, bridge, installing, updating } = await mountWithTwoHeldOperations()
    await cardEl(view, 'zelbooffice').get('button.action').trigger('click')
    view.unmount()

    const again = mount(ProgramsApps)
    await flushPromises()
    expect(cardEl(again, 'zelbooffice').get('button.action').text()).toBe('Downloading…')
    expect(cardEl(again, 'zelbooffice').get('button.action').attributes('disabled')).toBe('')
    await cardEl(again, 'zelbopos').get('button.action').trigger('click')

    installing.resolve(null)
    await flushPromises()
    expect(shell.state.progress.mode).toBe('indeterminate')
    expect(cardEl(again, 'zelbooffice').get('button.action').text()).toBe('Install')

    updating.resolve(null)
    await flushPromises()
    expect(shell.state.progress.mode).toBe('hidden')
    expect(shell.state.statusMessages[0]).toBe('Quorvel is ready.')
    expect(bridge.invocations('apps_install')).toEqual([{ id: 'zelbooffice' }])
    again.unmount()
  })
})

describe('ProgramsApps mobile section', () => {
  it('toggles three QR codes for the configured store links', async () => {
    const { view } = await mountApps({ apps_get_apps_with_status: [] })
    const toggle = view.get('button.qr-toggle')
    expect(toggle.text()).toBe('Show how to install on your phone')
    expect(view.find('.qr-codes').exists()).toBe(false)

    await toggle.trigger('click')
    expect(toggle.text()).toBe('Hide QR codes')
    expect(view.get('.qr-hint').text()).toBe('Scan a QR code with your phone camera.')
    const codes = view.findAll('.qr-code')
    expect(codes.map((c) => c.attributes('data-url'))).toEqual([config.store_google_play, config.store_app_store, config.store_app_gallery])
    expect(view.findAll('figcaption').map((f) => f.text())).toEqual([
      'Google Play for Android phones and tablets',
      'App Store for iOS devices',
      'Huawei AppGallery for Huawei phones',
    ])

    await toggle.trigger('click')
    expect(toggle.text()).toBe('Show how to install on your phone')
    expect(view.find('.qr-codes').exists()).toBe(false)
  })

  it('names the operating system and carries the fixed texts', async () => {
    const { view } = await mountApps({ apps_get_apps_with_status: [] })
    expect(view.get('h1').text()).toBe('Programs & Apps')
    expect(view.get('header p').text()).toBe('ZELBO POS suite, precisely crafted and tailored for your Windows.')
    expect(view.get('.mobile-heading').text()).toBe('Apps for your mobile devices')
    expect(view.get('.mobile .pill').text()).toBe('Mobile')
    expect(view.get('.mobile img').attributes('alt')).toBe('ZELBO Mobile')
    expect(view.get('.mobile .description').text()).toBe('the overview app for quick mobile management.')
    expect(view.get('.note').text()).toBe('* Stuck and need help? Check our websites for more info and support.')
  })
})
