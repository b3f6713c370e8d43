import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import App from './App.vue'
import { shell, shownText } from './state/shellState'
import { pageRequests } from './state/pageRequests'
import { selfUpdate } from './state/selfUpdate'
import { applyLanguage, locale as currentLocale } from './i18n'
import { installFakeBridge, reject, removeFakeBridge } from './testing/fakeBridge'
import { framePlugins } from './testing/framePlugins'

afterEach(async () => {
  removeFakeBridge()
  await applyLanguage('en')
})

async function mountAppWithRouter(path = '/') {
  const { router, plugins } = await framePlugins(path)
  const app = mount(App, { global: { plugins } })
  await flushPromises()
  return { app, router }
}
const mountApp = async () => (await mountAppWithRouter()).app

// Start-up steps in the order they ran; the frame's own subscriptions are left out.
const startupSteps = (calls: string[]) =>
  calls.filter((c) => /^call |^emit |^listen update-available/.test(c))

describe('App start-up', () => {
  it('sets the title from the version, subscribes to update notices, then reports ready', async () => {
    const bridge = installFakeBridge({ ops: { 'app.version': '0.1.0' } })
    const app = await mountApp()
    expect(startupSteps(bridge.calls)).toEqual([
      'call app.version {}',
      'call window.setTitle {"title":"Quorvel — Review and manage your ZELBO system apps and data  •  v0.1.0"}',
      'listen update-available',
      'emit frontend-ready',
    ])
    expect(bridge.invocations('greet')).toEqual([])
    app.unmount()
  })

  it('sets the title again in the language the owner switches to; the program\'s name leads in each', async () => {
    const bridge = installFakeBridge({ ops: { 'app.version': '0.1.0' } })
    const app = await mountApp()
    await applyLanguage('sl')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.startsWith('call window.setTitle')).at(-1)).toBe(
      'call window.setTitle {"title":"Quorvel — Pregled in upravljanje vaših programov ZELBO in podatkov  •  v0.1.0"}',
    )
    app.unmount()
  })

  it.each(['app.version', 'window.setTitle'])('still reports ready when the shell refuses %s', async (op) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const bridge = installFakeBridge({ ops: { [op]: reject(`operation ${op} not allowed`) } })
    const app = await mountApp()
    expect(bridge.calls.filter((c) => c === 'emit frontend-ready')).toHaveLength(1)
    expect(bridge.listenerCount('update-available')).toBe(1)
    app.unmount()
    vi.restoreAllMocks()
  })

  it('puts each "update-available" into the status bar', async () => {
    const bridge = installFakeBridge()
    const app = await mountApp()
    bridge.send('update-available', { version: '2.0.1', currentVersion: '1.0.0' })
    await flushPromises()
    expect(shownText(shell.state.statusMessages[0]!)).toBe('Update available: v2.0.1. You can update your Quorvel.')
    expect(app.get('.status-bar .message').text()).toBe('Update available: v2.0.1. You can update your Quorvel.')
    app.unmount()
  })

  it.each([
    { why: 'a find before the page listened', asked: { version: '2.0.1', notes: 'Faster start.' }, sent: null, shows: '2.0.1' },
    { why: 'a find after the page loaded', asked: null, sent: { version: '2.0.1', notes: 'Faster start.' }, shows: '2.0.1' },
    { why: 'no find at all', asked: null, sent: null, shows: null },
    { why: 'a program that cannot answer the question', asked: reject('command get_update_available not found'), sent: null, shows: null },
  ])('offers the program\'s new version after $why', async ({ asked, sent, shows }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    selfUpdate.state.offer = null
    const bridge = installFakeBridge({ commands: { get_update_available: asked } })
    const app = await mountApp()
    if (sent) bridge.send('update-available', sent)
    await flushPromises()
    const listened = bridge.calls.indexOf('listen update-available')
    expect(listened).toBeGreaterThanOrEqual(0)
    expect(bridge.calls.indexOf('invoke get_update_available {}')).toBeGreaterThan(listened)
    expect(app.find('.update-notice strong').exists() ? app.get('.update-notice strong').text() : null).toBe(shows)
    app.unmount()
    vi.restoreAllMocks()
  })

  // The locale is set to "sr" first so that every outcome shows whether the read changed it.
  it.each([
    { stored: '"sl"', locale: 'sl' },
    { stored: '"en"', locale: 'en' },
    { stored: '3', locale: 'en' },
    { stored: 'not json', locale: 'en' },
    { stored: null, locale: 'en' },
    { stored: reject('DB not opened'), locale: 'sr' },
  ])('with the database open, stored language $stored gives the locale $locale', async ({ stored, locale }) => {
    await applyLanguage('sr')
    const bridge = installFakeBridge({ commands: { db_is_open: true, settings_get: stored } })
    const app = await mountApp()
    expect(bridge.invocations('settings_get')).toEqual([{ settKey: 'ui.language' }])
    expect(currentLocale.value).toBe(locale)
    app.unmount()
  })

  it('reads the stored language when the program announces "db-opened", and again on each announcement', async () => {
    const values: Record<string, unknown> = {}
    const bridge = installFakeBridge({
      commands: { db_is_open: false, settings_get: (args: Record<string, unknown>) => values[args.settKey as string] ?? null },
    })
    const app = await mountApp()
    expect(bridge.invocations('settings_get')).toEqual([])
    expect(bridge.calls.indexOf('listen db-opened')).toBeLessThan(bridge.calls.indexOf('invoke db_is_open {}'))
    values['ui.language'] = '"sl"'
    bridge.send('db-opened', null)
    await flushPromises()
    expect(currentLocale.value).toBe('sl')
    expect(app.get('.sidebar').text()).toContain('Nastavitve')
    values['ui.language'] = '"sr"'
    bridge.send('db-opened', null)
    await flushPromises()
    expect(currentLocale.value).toBe('sr')
    app.unmount()
  })

  it('stays in its language and still reports ready when it cannot ask whether the database is open', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const bridge = installFakeBridge({ commands: { db_is_open: reject('db_is_open is not available'), settings_get: '"sl"' } })
    const app = await mountApp()
    expect(bridge.invocations('settings_get')).toEqual([])
    expect(currentLocale.value).toBe('en')
    expect(bridge.calls.filter((c) => c === 'emit frontend-ready')).toHaveLength(1)
    app.unmount()
    vi.restoreAllMocks()
  })
})

describe('quitting while something runs', () => {
  it.each([
    { answer: 'confirm', quits: true },
    { answer: 'cancel', quits: false },
  ])('the program asks the page first; $answer', async ({ answer, quits }) => {
    const bridge = installFakeBridge({ commands: { app_quit: null, apps_operations: [] } })
    const app = await mountApp()
    expect(app.find('.dialog').exists()).toBe(false)
    bridge.send('quit-requested', { operations: [] })
    await flushPromises()
    expect(app.get('.dialog h2').text()).toBe('Quit Quorvel?')
    await app.get(`.dialog button.${answer}`).trigger('click')
    await flushPromises()
    expect(app.find('.dialog').exists()).toBe(false)
    expect(bridge.invocations('app_quit')).toEqual(quits ? [{}] : [])
    app.unmount()
  })
})

describe('the tray opens a view', () => {
  afterEach(() => pageRequests.drop())

  it('listens before the page reports ready, and stops when the page closes', async () => {
    const bridge = installFakeBridge()
    const app = await mountApp()
    expect(bridge.calls.indexOf('listen open-page')).toBeGreaterThan(-1)
    expect(bridge.calls.indexOf('listen open-page')).toBeLessThan(bridge.calls.indexOf('emit frontend-ready'))
    app.unmount()
    expect(bridge.listenerCount('open-page')).toBe(0)
  })

  // Every navigation the page starts passes the guard before its view is fetched.
  it.each([
    { why: 'a view', request: { path: '/settings', confirm: null }, opens: '/settings' },
    { why: 'the apps view with a question', request: { path: '/apps', confirm: 'zelbopos' }, opens: '/apps' },
    { why: 'a path the page has no view for', request: { path: '/updates', confirm: null }, opens: null },
    { why: 'a path without its leading slash', request: { path: 'settings', confirm: null }, opens: null },
    { why: 'a path that is not a text', request: { path: 7, confirm: null }, opens: null },
    { why: 'no request', request: null, opens: null },
  ])('$why: opens $opens', async ({ request, opens }) => {
    const bridge = installFakeBridge()
    const { app, router } = await mountAppWithRouter('/')
    const asked: string[] = []
    router.beforeEach((to) => {
      asked.push(to.fullPath)
    })
    bridge.send('open-page', request)
    await flushPromises()
    expect(asked).toEqual(opens ? [opens] : [])
    if (opens) await vi.waitFor(() => expect(router.currentRoute.value.path).toBe(opens))
    app.unmount()
  })

  it('"Update…" from another view opens the apps view with the update\'s question, as its card\'s button would', async () => {
    const pos = { id: 'zelbopos', name: 'ZELBO POS', description: '', status: { installed: true, update_available: true, latest_version_number: '2.5.0' } }
    const plan = { id: 'zelbopos', kind: 'update', name: 'ZELBO POS', fromVersion: '2.4.1', toVersion: '2.5.0', sizeBytes: null }
    const bridge = installFakeBridge({ commands: { apps_get_apps_with_status: [pos], apps_prepare: plan, apps_operations: [] } })
    const { app, router } = await mountAppWithRouter('/settings')
    bridge.send('open-page', { path: '/apps', confirm: 'zelbopos' })
    await vi.waitFor(() => expect(app.find('.dialog').exists()).toBe(true))
    expect(router.currentRoute.value.path).toBe('/apps')
    expect(app.get('.dialog h2').text()).toBe('Update ZELBO POS?')
    expect(bridge.invocations('apps_prepare')).toEqual([{ id: 'zelbopos' }])
    app.unmount()
  })

  it('a later request for another view drops a question not asked yet', async () => {
    const pos = { id: 'zelbopos', name: 'ZELBO POS', description: '', status: { installed: true, update_available: true, latest_version_number: '2.5.0' } }
    const bridge = installFakeBridge({ commands: { apps_get_apps_with_status: [pos], apps_operations: [] } })
    const { app, router } = await mountAppWithRouter('/')
    bridge.send('open-page', { path: '/apps', confirm: 'zelbopos' })
    bridge.send('open-page', { path: '/start', confirm: null })
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/start'))
    // The owner goes to the apps view later, by the sidebar.
    await app.get('a[href="/apps"]').trigger('click')
    await vi.waitFor(() => expect(app.find('article[data-id="zelbopos"][data-state="update"]').exists()).toBe(true))
    expect(app.find('.dialog').exists()).toBe(false)
    expect(bridge.invocations('apps_prepare')).toEqual([])
    app.unmount()
  })
})
