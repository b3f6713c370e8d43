import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import App from './App.vue'
import { shell, shownText } from './state/shellState'
import { applyLanguage, locale as currentLocale } from './i18n'
import { installFakeBridge, reject, removeFakeBridge } from './testing/fakeBridge'
import { framePlugins } from './testing/framePlugins'

afterEach(async () => {
  removeFakeBridge()
  await applyLanguage('en')
})

async function mountApp() {
  const { plugins } = await framePlugins('/')
  const app = mount(App, { global: { plugins } })
  await flushPromises()
  return app
}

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
