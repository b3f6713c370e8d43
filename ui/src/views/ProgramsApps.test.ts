import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import ProgramsApps from './ProgramsApps.vue'
import { shell, shownText } from '../state/shellState'
import { appOperations } from '../state/appOperations'
import { installFlow } from '../state/installFlow'
import { pageRequests } from '../state/pageRequests'
import type { Feed } from '../composables/feed'
import config from 'virtual:quorvel-config'
import { deferred, installFakeBridge, reject, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { framePlugins } from '../testing/framePlugins'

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
  appOperations.failures.clear()
})
// Views left mounted would keep following the program's records into the next test.
enableAutoUnmount(afterEach)
afterEach(removeFakeBridge)

const NAMES: Record<string, string> = { zelbopos: 'ZELBO POS', zelbooffice: 'ZELBO Office' }
// What the program answers when asked what an install or update will do.
const planFor = (args: Record<string, unknown>) => {
  const id = String(args.id)
  return { id, kind: id === 'zelbopos' ? 'update' : 'install', name: NAMES[id] ?? id, fromVersion: id === 'zelbopos' ? '2.4.1' : null, toVersion: '2.5.0', sizeBytes: 7 * 2 ** 20 }
}

const appsBridge = (commands: Record<string, unknown>) =>
  installFakeBridge({ commands: { apps_prepare: planFor, apps_cancel: null, apps_operations: [], ...commands } })

async function mountApps(commands: Record<string, unknown>) {
  const bridge = appsBridge(commands)
  const view = mount(ProgramsApps)
  await flushPromises()
  return { view, bridge }
}

// The owner presses Install or Update and confirms what the dialog says.
async function startOn(view: ReturnType<typeof mount>, id: string) {
  await cardEl(view, id).get('button.action').trigger('click')
  await flushPromises()
  await view.get('.dialog button.confirm').trigger('click')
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
const latestStatus = () => shownText(shell.state.statusMessages[0]!)
const bar = () => ({ ...shell.state.progress, label: shownText(shell.state.progress.label) })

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

  it('shows neither version row for an app that is not installed: its latest version is not read', async () => {
    const { view } = await mountApps({ apps_get_apps_with_status: [office] })
    const el = cardEl(view, 'zelbooffice')
    expect(el.text()).not.toContain('Your version')
    expect(el.find('.latest-version').exists()).toBe(false)
  })
})

describe('ProgramsApps cards', () => {
  const latest = { latest_version_number: '2.5.0' }
  it.each([
    { why: 'not installed', status: { installed: false }, state: 'notInstalled', pill: 'Not installed', pillClass: 'warn', button: 'Install', enabled: true, right: '', hint: 'Click Install to get ZELBO POS' },
    { why: 'update available', status: { installed: true, update_available: true, ...latest }, state: 'update', pill: 'Update available', pillClass: 'warn', button: 'Update', enabled: true, right: 'new version is available', hint: 'Click Update to update your ZELBO POS' },
    { why: 'current, latest read in this check', status: { installed: true, update_available: false, ...latest }, state: 'upToDate', pill: 'Up to date', pillClass: 'ok', button: 'Up to date', enabled: false, right: '', hint: 'You have the latest ZELBO POS.' },
    { why: 'installed, latest not read', status: { installed: true, update_available: false }, state: 'unknown', pill: 'Not checked', pillClass: 'neutral', button: 'Check again', enabled: true, right: '', hint: "Couldn't check for updates — the server did not answer. Last checked" },
  ])('$why', async ({ status, state, pill, pillClass, button, enabled, right, hint }) => {
    const { view } = await mountApps({ apps_get_apps_with_status: [card('zelbopos', 'ZELBO POS', status)] })
    const el = cardEl(view, 'zelbopos')
    expect(el.attributes('data-state')).toBe(state)
    expect(el.get('.pill').text()).toBe(pill)
    expect(el.get('.pill').classes()).toContain(pillClass)
    expect(el.get('button.action').text()).toBe(button)
    expect(el.get('button.action').attributes('disabled')).toBe(enabled ? undefined : '')
    expect(el.get('.new-version').text()).toBe(right)
    expect(el.get('.hint').text()).toContain(hint)
    expect(el.get('.card-title').text()).toBe('ZELBO POS')
    expect(el.get('.description').text()).toBe('invoice register system at your Point-Of-Sale.')
  })

  it('"Check again" asks the program again and shows the answer', async () => {
    const { view, bridge } = await mountApps({ apps_get_apps_with_status: [card('zelbopos', 'ZELBO POS', { installed: true })] })
    bridge.commands.set('apps_get_apps_with_status', [pos])
    await cardEl(view, 'zelbopos').get('button.check-again').trigger('click')
    await flushPromises()
    expect(bridge.invocations('apps_get_apps_with_status')).toHaveLength(2)
    expect(cardEl(view, 'zelbopos').attributes('data-state')).toBe('update')
  })

  it('shows a checking card per catalogue row until the first answer, and never "Up to date" meanwhile', async () => {
    const answer = deferred()
    const { view } = await mountApps({ apps_get_apps_with_status: () => answer.promise })
    for (const id of ['zelbopos', 'zelbooffice']) {
      expect(cardEl(view, id).attributes('data-state')).toBe('checking')
      expect(cardEl(view, id).get('.hint').text()).toBe('Checking for updates…')
      expect(cardEl(view, id).get('button.action').attributes('disabled')).toBe('')
    }
    answer.resolve([pos, office])
    await flushPromises()
    expect(cardEl(view, 'zelbopos').attributes('data-state')).toBe('update')
    expect(view.get('header .checked-at').text()).toMatch(/^Last checked \d{2}:\d{2}$/)
  })

  it('gives an unknown id the office icon', async () => {
    const { view } = await mountApps({ apps_get_apps_with_status: [office, card('zelbonew', 'ZELBO New', {})] })
    expect(cardEl(view, 'zelbonew').get('img').attributes('src')).toBe(cardEl(view, 'zelbooffice').get('img').attributes('src'))
    expect(cardEl(view, 'zelbonew').get('img').attributes('src')).toMatch(/^data:image\/svg\+xml/)
    expect(cardEl(view, 'zelbonew').get('img').attributes('alt')).toBe('ZELBO New')
  })

  it('a failing list fetch says so in words with "Try again" and the details, and keeps the cards', async () => {
    const { view, bridge } = await mountApps({ apps_get_apps_with_status: [pos, office] })
    bridge.commands.set('apps_get_apps_with_status', reject('Could not resolve host: dist.example'))
    // A successful update reads the list again; that read fails.
    bridge.commands.set('apps_update', null)
    await startOn(view, 'zelbopos')
    await flushPromises()
    const notice = view.get('.list-failure')
    expect(notice.attributes('data-kind')).toBe('network')
    expect(notice.text()).toContain('The apps could not be checked.')
    expect(notice.text()).toContain('Check that this computer is online, then try again.')
    expect(notice.find('.failure-technical').exists()).toBe(false)
    await notice.get('button.details-toggle').trigger('click')
    expect(notice.get('.failure-technical').text()).toBe('Could not resolve host: dist.example')
    expect(view.findAll('article[data-id]')).toHaveLength(2)
    bridge.commands.set('apps_get_apps_with_status', [pos, office])
    await notice.get('button.retry').trigger('click')
    await flushPromises()
    expect(view.find('.list-failure').exists()).toBe(false)
  })
})

describe('ProgramsApps install and update', () => {
  let bridge: FakeBridge
  let view: ReturnType<typeof mount>

  it('runs two overlapping operations under one busy phase', async () => {
    const held = await mountWithTwoHeldOperations()
    ;({ view, bridge } = held)
    const { installing, updating } = held

    await startOn(view, 'zelbooffice')
    expect(bar()).toEqual({ mode: 'indeterminate', value: 0, label: 'Downloading the ZELBO Office installer' })
    await startOn(view, 'zelbopos')
    expect(bar()).toEqual({ mode: 'indeterminate', value: 0, label: 'Downloading 2 installers' })
    expect(shell.state.statusMessages.slice(0, 2).map(shownText)).toEqual(['Quorvel is downloading...', 'Quorvel is downloading...'])
    for (const id of ['zelbooffice', 'zelbopos']) {
      expect(cardEl(view, id).get('button.action').text()).toBe('Downloading…')
      expect(cardEl(view, id).get('button.action').attributes('disabled')).toBe('')
    }
    expect(bridge.invocations('apps_install')).toEqual([{ id: 'zelbooffice' }])
    expect(bridge.invocations('apps_update')).toEqual([{ id: 'zelbopos' }])

    installing.resolve(null)
    await flushPromises()
    expect(shell.state.progress.mode).toBe('indeterminate')
    expect(latestStatus()).toBe('Quorvel is downloading...')
    expect(bridge.invocations('apps_get_apps_with_status')).toHaveLength(2)

    updating.resolve(null)
    await flushPromises()
    expect(bar()).toEqual({ mode: 'hidden', value: 0, label: '' })
    expect(latestStatus()).toBe('Quorvel is ready.')
    expect(bridge.invocations('apps_get_apps_with_status')).toHaveLength(3)
  })

  it.each([
    {
      why: 'a publisher not on the list',
      text: 'The installer /tmp/quorvel-download-1/ZELBOOffice.exe was not started: it is signed by "Someone Else" (SHA-256 ab12), who is not in installer_publishers',
      kind: 'blocked', message: 'This installer was blocked to protect the computer', retry: false,
    },
    { why: 'a reset connection', text: 'Recv failure: Connection reset by peer', kind: 'network', message: 'could not be reached', retry: true },
    { why: 'a missing file on the server', text: 'Download failed: https://dist.example/x.exe (404 Not Found)', kind: 'server', message: '(error 404)', retry: false },
  ])('a failing install ($why) says what happened and what to do, never "ready"', async ({ text, kind, message, retry }) => {
    ;({ view, bridge } = await mountApps({ apps_get_apps_with_status: [office], apps_install: reject(text) }))
    await startOn(view, 'zelbooffice')
    await flushPromises()
    const el = cardEl(view, 'zelbooffice')
    const notice = el.get('.failure')
    expect(notice.attributes('data-kind')).toBe(kind)
    expect(notice.get('.failure-title').text()).toBe('ZELBO Office was not installed.')
    expect(notice.get('.failure-message').text()).toContain(message)
    expect(notice.find('button.retry').exists()).toBe(retry)
    await notice.get('button.details-toggle').trigger('click')
    expect(notice.get('.failure-technical').text()).toBe(text)
    expect(el.get('button.action').attributes('disabled')).toBeUndefined()
    expect(bridge.invocations('apps_get_apps_with_status')).toHaveLength(1)
    expect(latestStatus()).toBe('ZELBO Office was not installed. See Programs & Apps.')

    // The next attempt clears the old failure while it runs.
    const again = deferred()
    bridge.commands.set('apps_install', () => again.promise)
    await startOn(view, 'zelbooffice')
    expect(el.find('.failure').exists()).toBe(false)
    again.resolve(null)
    await flushPromises()
    expect(latestStatus()).toBe('Quorvel is ready.')
  })

  it('a download cut off whose part was not kept is a network failure, not a promise to continue', async () => {
    const installing = deferred()
    ;({ view, bridge } = await mountApps({ apps_get_apps_with_status: [office], apps_install: () => installing.promise }))
    await startOn(view, 'zelbooffice')
    bridge.send('download-progress', { id: 'zelbooffice', receivedBytes: 39, totalBytes: 100, resumedFrom: 0, bytesPerSecond: 5, done: false })
    installing.reject('Recv failure: Connection reset by peer')
    await flushPromises()
    const notice = cardEl(view, 'zelbooffice').get('.failure')
    expect(notice.attributes('data-kind')).toBe('network')
    expect(notice.get('.failure-next').text()).toBe('Check that this computer is online, then try again.')
  })

  it('a download cut off whose part was kept says how far it came and that trying again continues', async () => {
    const installing = deferred()
    ;({ view, bridge } = await mountApps({ apps_get_apps_with_status: [office], apps_install: () => installing.promise }))
    await startOn(view, 'zelbooffice')
    bridge.send('download-progress', { id: 'zelbooffice', receivedBytes: 30, totalBytes: 100, resumedFrom: 0, bytesPerSecond: 5, done: false })
    bridge.send('download-progress', { id: 'zelbooffice', receivedBytes: 39, totalBytes: 100, resumedFrom: 0, bytesPerSecond: 5, done: false, kept: true })
    installing.reject('Recv failure: Connection reset by peer')
    await flushPromises()
    const notice = cardEl(view, 'zelbooffice').get('.failure')
    expect(notice.get('.failure-message').text()).toBe('The download stopped at 39%.')
    expect(notice.get('.failure-next').text()).toBe('Try again continues where it stopped.')
    bridge.commands.set('apps_install', null)
    await notice.get('button.retry').trigger('click')
    await flushPromises()
    expect(bridge.invocations('apps_install')).toHaveLength(2)
    expect(cardEl(view, 'zelbooffice').find('.failure').exists()).toBe(false)
  })

  it('finishes its status-bar work after the view has closed', async () => {
    const installing = deferred()
    ;({ view, bridge } = await mountApps({ apps_get_apps_with_status: [office], apps_install: () => installing.promise }))
    await startOn(view, 'zelbooffice')
    view.unmount()
    installing.reject('Download failed')
    await flushPromises()
    expect(shell.state.progress.mode).toBe('hidden')
    expect(latestStatus()).toBe('ZELBO Office was not installed. See Programs & Apps.')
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
      card: { mode: 'percent', now: '37', text: '37% · 3.0 MB of 8.0 MB · 512.0 kB/s · 10 seconds left' },
      bar: { mode: 'percent', value: 37, label: 'Downloading the ZELBO POS update: 37% · 3.0 MB of 8.0 MB · 512.0 kB/s · 10 seconds left' },
    },
    {
      why: 'no size from the server keeps the sliding bar',
      payload: event('zelbopos', 1536, null, 700),
      card: { mode: 'indeterminate', now: undefined, text: '1.5 kB · 700 bytes per second' },
      bar: { mode: 'indeterminate', value: 0, label: 'Downloading the ZELBO POS update: 1.5 kB · 700 bytes per second' },
    },
  ])('$why', async ({ payload, card, bar: wantBar }) => {
    const want = { ...card, bar: wantBar }
    const updating = deferred()
    const { view, bridge } = await mountApps({ apps_get_apps_with_status: [pos, office], apps_update: () => updating.promise })
    await startOn(view, 'zelbopos')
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
    expect(bar()).toEqual(want.bar)

    updating.resolve(null)
    await flushPromises()
    expect(cardEl(view, 'zelbopos').find('.download').exists()).toBe(false)
    expect(shell.state.progress.mode).toBe('hidden')
  })

  it('two downloads share one status-bar bar, determinate only while both sizes are known', async () => {
    const { view, bridge, installing, updating } = await mountWithTwoHeldOperations()
    await startOn(view, 'zelbooffice')
    await startOn(view, 'zelbopos')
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
    await startOn(view, 'zelbooffice')
    view.unmount()

    const again = mount(ProgramsApps)
    await flushPromises()
    expect(cardEl(again, 'zelbooffice').get('button.action').text()).toBe('Downloading…')
    expect(cardEl(again, 'zelbooffice').get('button.action').attributes('disabled')).toBe('')
    await startOn(again, 'zelbopos')

    installing.resolve(null)
    await flushPromises()
    expect(shell.state.progress.mode).toBe('indeterminate')
    expect(cardEl(again, 'zelbooffice').get('button.action').text()).toBe('Install')

    updating.resolve(null)
    await flushPromises()
    expect(shell.state.progress.mode).toBe('hidden')
    expect(latestStatus()).toBe('Quorvel is ready.')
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

describe('ProgramsApps: an install that ends', () => {
  const record = (over: Record<string, unknown>) => ({
    id: 'zelbopos', kind: 'update', state: 'downloading', name: 'ZELBO POS', fromVersion: '2.4.1', toVersion: '2.5.0',
    installedVersion: null, updated: null, error: null, kept: false, ...over,
  })
  let started: ReturnType<typeof installFlow.start> | undefined
  afterEach(() => {
    installFlow.stop()
    for (const id of [...installFlow.records.keys()]) installFlow.forget(id)
  })
  async function mountFlow(commands: Record<string, unknown> = {}) {
    const mounted = await mountApps({ apps_get_apps_with_status: [pos, office], ...commands })
    started = installFlow.start()
    await started
    return mounted
  }

  it.each([
    { key: 'Escape', command: 'apps_cancel' },
    { key: 'Enter', command: 'apps_update' },
  ])('says what will happen first; $key gives $command', async ({ key, command }) => {
    const { view, bridge } = await mountFlow({ apps_update: null })
    await cardEl(view, 'zelbopos').get('button.action').trigger('click')
    await flushPromises()
    const dialog = view.get('.dialog')
    expect(dialog.get('h2').text()).toBe('Update ZELBO POS?')
    expect(dialog.findAll('p').map((p) => p.text())).toEqual([
      'From version 2.4.1 to version 2.5.0.',
      'Download size: 7.0 MB.',
      'The installer opens in a window of its own. Close ZELBO POS before it continues.',
    ])
    expect(bridge.invocations('apps_update')).toEqual([])
    window.dispatchEvent(new KeyboardEvent('keydown', { key }))
    await flushPromises()
    expect(view.find('.dialog').exists()).toBe(false)
    expect(bridge.invocations(command)).toEqual([{ id: 'zelbopos' }])
  })

  it.each([
    {
      why: 'an update that changed the version',
      end: record({ state: 'done', installedVersion: '2.5.0', updated: true }),
      text: 'ZELBO POS updated to 2.5.0', retry: false,
    },
    {
      why: 'an installer that changed nothing',
      end: record({ state: 'done', installedVersion: '2.4.1', updated: false }),
      text: 'The installer closed; ZELBO POS is still 2.4.1.', retry: true,
    },
    {
      why: 'a download the owner cancelled, its part kept',
      end: record({ state: 'cancelled', kept: true }),
      text: 'The download was cancelled. What has arrived is kept, and the next attempt continues from there.', retry: false,
    },
  ])('follows the program\'s states to the end: $why', async ({ end, text, retry }) => {
    const { view, bridge } = await mountFlow({ apps_update: null })
    bridge.send('install-state', record({ state: 'installerRunning' }))
    await flushPromises()
    const el = () => cardEl(view, 'zelbopos')
    expect(el().attributes('data-state')).toBe('installerRunning')
    expect(el().get('.pill').text()).toBe('Installer running')
    expect(el().get('button.action').attributes('disabled')).toBe('')
    expect(latestStatus()).toBe('The ZELBO POS installer is running.')
    const reads = bridge.invocations('apps_get_apps_with_status').length

    bridge.send('install-state', end)
    await flushPromises()
    expect(el().get('.outcome-text').text()).toBe(text)
    expect(el().find('.outcome button.retry').exists()).toBe(retry)
    // A finished installer means new versions on disk: the list is read again.
    expect(bridge.invocations('apps_get_apps_with_status').length).toBe(end.state === 'done' ? reads + 1 : reads)
    if (retry) {
      await el().get('.outcome button.retry').trigger('click')
      await flushPromises()
      expect(view.get('.dialog h2').text()).toBe('Update ZELBO POS?')
    }
  })

  it('a running download can be cancelled from its card; the cancel is no failure', async () => {
    const updating = deferred()
    const { view, bridge } = await mountFlow({ apps_update: () => updating.promise })
    await startOn(view, 'zelbopos')
    bridge.send('install-state', record({ state: 'downloading' }))
    await flushPromises()
    await cardEl(view, 'zelbopos').get('button.cancel-download').trigger('click')
    expect(bridge.invocations('apps_cancel')).toEqual([{ id: 'zelbopos' }])
    bridge.send('install-state', record({ state: 'cancelled', kept: true }))
    updating.reject('request cancelled')
    await flushPromises()
    expect(cardEl(view, 'zelbopos').find('.failure').exists()).toBe(false)
    expect(cardEl(view, 'zelbopos').get('.outcome-text').text()).toContain('What has arrived is kept')
    expect(latestStatus()).toBe('Quorvel is ready.')
  })

  it('a page that loads while an installer runs shows it from the program\'s own record', async () => {
    const { view } = await mountFlow({ apps_operations: [record({ state: 'installerRunning' })] })
    await flushPromises()
    expect(cardEl(view, 'zelbopos').attributes('data-state')).toBe('installerRunning')
  })
})

describe('ProgramsApps: the tray asks an app\'s question', () => {
  let feed: Feed | null = null
  afterEach(() => {
    feed?.stop()
    feed = null
    pageRequests.drop()
  })

  // The page follows "open-page" as the frame does; the view is already on "/apps".
  async function followTray(bridge: FakeBridge) {
    feed = pageRequests.feedFor((await framePlugins('/apps')).router)
    await feed.start()
    return (confirm: string | null, path = '/apps') => bridge.send('open-page', { path, confirm })
  }

  const current = card('zelbopos', 'ZELBO POS', { installed: true, update_available: false, latest_version_number: '2.5.0' })
  const unread = card('zelbopos', 'ZELBO POS', { installed: true, update_available: false })

  // The request comes first, then the view with its list, as when the window opens from the tray.
  it.each([
    { why: 'an update waiting', list: [pos, office], confirm: 'zelbopos', title: 'Update ZELBO POS?' },
    { why: 'an app not installed', list: [pos, office], confirm: 'zelbooffice', title: 'Install ZELBO Office?' },
    { why: 'an app up to date', list: [current, office], confirm: 'zelbopos', title: null },
    { why: 'an app whose latest version was not read', list: [unread, office], confirm: 'zelbopos', title: null },
    { why: 'an app not on the list', list: [pos, office], confirm: 'zelbonew', title: null },
    { why: 'no app', list: [pos, office], confirm: null, title: null },
    // The question belongs to the apps view; sent with another, it is not kept for later.
    { why: 'an app named with another view', list: [pos, office], confirm: 'zelbopos', path: '/settings', title: null },
  ])('$why: asks $title', async ({ list, confirm, path, title }) => {
    const bridge = appsBridge({ apps_get_apps_with_status: list })
    const trayAsks = await followTray(bridge)
    trayAsks(confirm, path)
    const view = mount(ProgramsApps)
    await flushPromises()
    expect(view.find('.dialog').exists() ? view.get('.dialog h2').text() : null).toBe(title)
    expect(bridge.invocations('apps_prepare')).toEqual(title ? [{ id: confirm }] : [])
  })

  it('waits for the list: nothing is asked while the cards are checking', async () => {
    const answer = deferred()
    const bridge = appsBridge({ apps_get_apps_with_status: () => answer.promise })
    const trayAsks = await followTray(bridge)
    const view = mount(ProgramsApps)
    await flushPromises()
    trayAsks('zelbopos')
    await flushPromises()
    expect(view.find('.dialog').exists()).toBe(false)
    expect(bridge.invocations('apps_prepare')).toEqual([])
    answer.resolve([pos, office])
    await flushPromises()
    expect(view.get('.dialog h2').text()).toBe('Update ZELBO POS?')
  })

  it('asks once: cancelled, the question does not come back when the list is read again', async () => {
    const unreadOffice = card('zelbooffice', 'ZELBO Office', { installed: true })
    const bridge = appsBridge({ apps_get_apps_with_status: [pos, unreadOffice] })
    const trayAsks = await followTray(bridge)
    trayAsks('zelbopos')
    const view = mount(ProgramsApps)
    await flushPromises()
    await view.get('.dialog button.cancel').trigger('click')
    await flushPromises()
    expect(bridge.invocations('apps_cancel')).toEqual([{ id: 'zelbopos' }])
    await cardEl(view, 'zelbooffice').get('button.check-again').trigger('click')
    await flushPromises()
    expect(bridge.invocations('apps_get_apps_with_status')).toHaveLength(2)
    expect(view.find('.dialog').exists()).toBe(false)
    expect(bridge.invocations('apps_prepare')).toHaveLength(1)
  })

  it('on a view already shown it asks at once, in place of a question still open, which the program hears was not taken', async () => {
    const { view, bridge } = await mountApps({ apps_get_apps_with_status: [pos, office] })
    const trayAsks = await followTray(bridge)
    await cardEl(view, 'zelbooffice').get('button.action').trigger('click')
    await flushPromises()
    expect(view.get('.dialog h2').text()).toBe('Install ZELBO Office?')
    trayAsks('zelbopos')
    await flushPromises()
    expect(view.findAll('.dialog').map((d) => d.get('h2').text())).toEqual(['Update ZELBO POS?'])
    expect(bridge.invocations('apps_cancel')).toEqual([{ id: 'zelbooffice' }])
  })

  it('a question not yet asked when the owner leaves the view is not asked on a later visit', async () => {
    const answer = deferred()
    const bridge = appsBridge({ apps_get_apps_with_status: () => answer.promise })
    const trayAsks = await followTray(bridge)
    trayAsks('zelbopos')
    const view = mount(ProgramsApps)
    await flushPromises()
    view.unmount()
    answer.resolve([pos, office])
    const again = mount(ProgramsApps)
    await flushPromises()
    expect(cardEl(again, 'zelbopos').attributes('data-state')).toBe('update')
    expect(again.find('.dialog').exists()).toBe(false)
    expect(bridge.invocations('apps_prepare')).toEqual([])
  })
})
