import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import Settings from './Settings.vue'
import { applyLanguage, locale as currentLocale } from '../i18n'
import { deferred, installFakeBridge, reject, removeFakeBridge } from '../testing/fakeBridge'

afterEach(async () => {
  removeFakeBridge()
  await applyLanguage('en')
})

const stored = (values: Record<string, unknown>) => (args: Record<string, unknown>) => {
  const v = values[args.settKey as string]
  return v === undefined ? null : v
}

async function mountSettings(commands: Record<string, unknown>) {
  const bridge = installFakeBridge({ commands })
  const view = mount(Settings)
  await flushPromises()
  return { view, bridge }
}

const AUTOSTART = '#autostart-check'
const NOTIFICATIONS = '#notifications-check'
const selectEl = (view: ReturnType<typeof mount>) => view.get('select').element as HTMLSelectElement
const checkbox = (view: ReturnType<typeof mount>, box = AUTOSTART) => view.get(box).element as HTMLInputElement
// All controls are disabled together while a read or a write is under way.
const expectControlsDisabled = (view: ReturnType<typeof mount>, disabled: boolean) => {
  expect(checkbox(view, AUTOSTART).disabled).toBe(disabled)
  expect(checkbox(view, NOTIFICATIONS).disabled).toBe(disabled)
  expect(selectEl(view).disabled).toBe(disabled)
}
const shownLanguage = (view: ReturnType<typeof mount>) => selectEl(view).selectedOptions[0]?.text

describe('Settings reads', () => {
  it('with nothing stored shows English and an unticked box, with the fixed texts', async () => {
    const { view } = await mountSettings({ settings_get: null, get_start_with_login: false })
    expect(shownLanguage(view)).toBe('English')
    expect(checkbox(view).checked).toBe(false)
    expect(view.get('h1').text()).toBe('Settings & Preferences')
    expect(view.text()).toContain('Control and customize the Quorvel experience on this Windows.')
    expect(view.text()).toContain('Start Quorvel automatically')
    expect(view.text()).toContain('launch Quorvel with Windows when you sign in.')
    expect(view.text()).toContain('Notifications')
    expect(view.text()).toContain('tell me about new versions, finished downloads and problems with this Windows.')
    expect(view.text()).toContain('choose your Quorvel interface language.')
    expect(view.findAll('option').map((o) => [o.attributes('value'), o.text()])).toEqual([
      ['en', 'English'], ['sl', 'Slovenščina'], ['sr', 'Srpski'],
    ])
    expect(view.find('.error').exists()).toBe(false)
    expect(checkbox(view).disabled).toBe(false)
  })

  it.each([
    { value: '"sr"', shown: 'Srpski' },
    { value: '"sl"', shown: 'Slovenščina' },
    { value: '3', shown: 'English' },
    { value: 'true', shown: 'English' },
    { value: 'sl', shown: 'English' },
    { value: '', shown: 'English' },
    { value: reject('DB not opened'), shown: 'English' },
  ])('stored language $value shows $shown', async ({ value, shown }) => {
    const { view } = await mountSettings({ settings_get: value, get_start_with_login: false })
    expect(shownLanguage(view)).toBe(shown)
    expect(view.find('.error').exists()).toBe(false)
  })

  it.each([
    { registered: true, fallback: undefined, ticked: true },
    { registered: false, fallback: 'true', ticked: false },
    { registered: reject('no autostart'), fallback: 'true', ticked: true },
    { registered: reject('no autostart'), fallback: 'false', ticked: false },
    { registered: reject('no autostart'), fallback: '"true"', ticked: false },
    { registered: reject('no autostart'), fallback: 'yes please', ticked: false },
    { registered: reject('no autostart'), fallback: undefined, ticked: false },
    { registered: reject('no autostart'), fallback: reject('DB not opened'), ticked: false },
  ])('registration $registered with stored $fallback: ticked $ticked', async ({ registered, fallback, ticked }) => {
    const settingsGet = (args: Record<string, unknown>) => {
      if (args.settKey === 'app.auto_start' && fallback && typeof fallback !== 'string') throw (fallback as { reason: unknown }).reason
      return stored({ 'app.auto_start': fallback })(args)
    }
    const { view, bridge } = await mountSettings({ settings_get: settingsGet, get_start_with_login: registered })
    expect(checkbox(view).checked).toBe(ticked)
    expect(view.find('.error').exists()).toBe(false)
    const askedFallback = bridge.invocations('settings_get').some((a) => a.settKey === 'app.auto_start')
    expect(askedFallback).toBe(typeof registered !== 'boolean')
  })

  // The program's default is on: only an answer that says "off" unticks the box, and an
  // unreadable choice leaves the box usable so that the owner can still turn them off.
  it.each([
    { why: 'on', answer: { enabled: true }, ticked: true },
    { why: 'off', answer: { enabled: false }, ticked: false },
    { why: 'an empty answer', answer: null, ticked: true },
    { why: 'a refused read', answer: reject('command get_notifications not found'), ticked: true },
  ])('notifications read as $why: ticked $ticked, and the box can be used', async ({ answer, ticked }) => {
    const { view } = await mountSettings({ settings_get: null, get_start_with_login: false, get_notifications: answer })
    expect(checkbox(view, NOTIFICATIONS).checked).toBe(ticked)
    expect(checkbox(view, NOTIFICATIONS).disabled).toBe(false)
    expect(view.find('.error').exists()).toBe(false)
  })

  it.each(['settings_get', 'get_start_with_login', 'get_notifications'])('keeps every control disabled until the %s read has ended too', async (held) => {
    const read = deferred()
    const answers = { settings_get: null, get_start_with_login: true, get_notifications: { enabled: true } }
    const { view } = await mountSettings({ ...answers, [held]: () => read.promise })
    expectControlsDisabled(view, true)
    read.resolve(answers[held as keyof typeof answers])
    await flushPromises()
    expectControlsDisabled(view, false)
  })
})

describe('Settings writes', () => {
  it('stores the chosen language as a JSON string and shows it when reopened', async () => {
    const values: Record<string, unknown> = {}
    const commands = {
      settings_get: stored(values),
      settings_set: (args: Record<string, unknown>) => {
        values[args.settKey as string] = args.settVal
        return null
      },
      get_start_with_login: false,
    }
    const { view, bridge } = await mountSettings(commands)
    await view.get('select').setValue('sr')
    await flushPromises()
    expect(bridge.invocations('settings_set')).toEqual([{ settKey: 'ui.language', settVal: '"sr"' }])
    view.unmount()

    const reopened = mount(Settings)
    await flushPromises()
    expect(shownLanguage(reopened)).toBe('Srpski')
  })

  // The page shows Srpski when the user picks Slovenščina; the write's answer decides the rest.
  it.each([
    { answer: 'stored', settle: (w: ReturnType<typeof deferred>) => w.resolve(null), locale: 'sl', error: null },
    { answer: 'refused', settle: (w: ReturnType<typeof deferred>) => w.reject('DB not opened'), locale: 'sr', error: 'storage' },
  ])('applies the language only when stored: $answer gives the page $locale', async ({ settle, locale, error }) => {
    await applyLanguage('sr')
    const write = deferred()
    const { view } = await mountSettings({ settings_get: '"sr"', get_start_with_login: false, settings_set: () => write.promise })
    await view.get('select').setValue('sl')
    expect(currentLocale.value).toBe('sr')
    settle(write)
    await flushPromises()
    expect(currentLocale.value).toBe(locale)
    expect(document.documentElement.lang).toBe(locale)
    expect(view.find('.error').exists() ? view.get('.error').attributes('data-kind') : null).toBe(error)
    expect(selectEl(view).value).toBe('sl')
  })

  it.each([
    { box: AUTOSTART, command: 'set_start_with_login', other: 'set_notifications', first: true },
    { box: NOTIFICATIONS, command: 'set_notifications', other: 'set_start_with_login', first: false },
  ])('toggling $box sends $command with the new state, and nothing else', async ({ box, command, other, first }) => {
    const { view, bridge } = await mountSettings({
      settings_get: null, get_start_with_login: false, get_notifications: { enabled: true }, set_start_with_login: null, set_notifications: null,
    })
    await view.get(box).setValue(first)
    await flushPromises()
    await view.get(box).setValue(!first)
    await flushPromises()
    expect(bridge.invocations(command)).toEqual([{ enabled: first }, { enabled: !first }])
    expect(bridge.invocations(other)).toEqual([])
    expect(bridge.invocations('settings_set')).toEqual([])
  })

  it.each([
    { control: 'language', act: (v: ReturnType<typeof mount>) => v.get('select').setValue('sl'), command: 'settings_set' },
    { control: 'autostart box', act: (v: ReturnType<typeof mount>) => v.get(AUTOSTART).setValue(true), command: 'set_start_with_login' },
    { control: 'notifications box', act: (v: ReturnType<typeof mount>) => v.get(NOTIFICATIONS).setValue(false), command: 'set_notifications' },
  ])('while the $control is being saved every control is disabled', async ({ act, command }) => {
    const write = deferred()
    const { view } = await mountSettings({ settings_get: null, get_start_with_login: false, [command]: () => write.promise })
    await act(view)
    expectControlsDisabled(view, true)
    write.resolve(null)
    await flushPromises()
    expectControlsDisabled(view, false)
  })

  it.each([
    { control: 'language', act: (v: ReturnType<typeof mount>) => v.get('select').setValue('sl'), command: 'settings_set', kept: (v: ReturnType<typeof mount>) => selectEl(v).value === 'sl' },
    { control: 'autostart box', act: (v: ReturnType<typeof mount>) => v.get(AUTOSTART).setValue(true), command: 'set_start_with_login', kept: (v: ReturnType<typeof mount>) => checkbox(v).checked },
    // Unreadable, the choice shows as on; turning it off must still be tried and, failing, said.
    { control: 'notifications box', act: (v: ReturnType<typeof mount>) => v.get(NOTIFICATIONS).setValue(false), command: 'set_notifications', kept: (v: ReturnType<typeof mount>) => !checkbox(v, NOTIFICATIONS).checked },
  ])('a failing $control write says so in words, keeps the choice, and "Try again" repeats it', async ({ act, command, kept }) => {
    const { view, bridge } = await mountSettings({ settings_get: null, get_start_with_login: false, [command]: reject('DB not opened') })
    await act(view)
    await flushPromises()
    const notice = view.get('.error')
    expect(notice.get('.failure-title').text()).toBe('The change was not saved.')
    expect(notice.get('.failure-message').text()).toContain('the secure storage is locked or still opening')
    await notice.get('button.details-toggle').trigger('click')
    expect(notice.get('.failure-technical').text()).toBe('DB not opened')
    expect(kept(view)).toBe(true)
    bridge.commands.set(command, null)
    await notice.get('button.retry').trigger('click')
    await flushPromises()
    expect(bridge.invocations(command)).toHaveLength(2)
    expect(view.find('.error').exists()).toBe(false)
  })

  it('the red line goes away when the next write starts', async () => {
    const next = deferred()
    const { view, bridge } = await mountSettings({ settings_get: null, get_start_with_login: false, settings_set: reject('DB not opened') })
    await view.get('select').setValue('sl')
    await flushPromises()
    expect(view.get('.error').attributes('data-kind')).toBe('storage')
    bridge.commands.set('set_start_with_login', () => next.promise)
    await view.get(AUTOSTART).setValue(true)
    expect(view.find('.error').exists()).toBe(false)
    next.resolve(null)
    await flushPromises()
    expect(view.find('.error').exists()).toBe(false)
  })
})
