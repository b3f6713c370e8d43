import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import SidebarNav from './SidebarNav.vue'
import { shell } from '../state/shellState'
import { applyLanguage } from '../i18n'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { framePlugins } from '../testing/framePlugins'

let bridge: FakeBridge
beforeEach(() => {
  bridge = installFakeBridge()
  shell.state.sidebarCompact = false
  shell.mergeBadges({ start: null, account: null, data: null, apps: null, other: null, settings: null })
})
afterEach(async () => {
  removeFakeBridge()
  await applyLanguage('en')
})

async function mountNav(path = '/') {
  const { plugins } = await framePlugins(path)
  const nav = mount(SidebarNav, { global: { plugins } })
  await flushPromises()
  return nav
}

const rowOf = (nav: Awaited<ReturnType<typeof mountNav>>, href: string) => nav.get(`a[href="${href}"]`)

describe('SidebarNav', () => {
  it('lists the six sections with icon, label and subtitle, and highlights the current one', async () => {
    const nav = await mountNav('/apps')
    const rows = nav.findAll('a.nav-link').map((a) => [a.attributes('href'), a.get('.label').text(), a.get('.subtitle').text()])
    expect(rows).toEqual([
      ['/start', 'Start', 'Overview'],
      ['/account', 'Key Account', 'Login & account'],
      ['/data', 'Your Data', 'Backups & storage'],
      ['/apps', 'Programs & Apps', 'Install & update'],
      ['/other', 'Other Stuff', 'Licenses & status'],
      ['/settings', 'Settings', 'Preferences'],
    ])
    // The compact sidebar shows only the icons, so each section has a drawing of its own.
    const icons = nav.findAll('a.nav-link .icon path').map((p) => p.attributes('d'))
    expect(new Set(icons).size).toBe(6)
    expect(nav.findAll('a.active').map((a) => a.attributes('href'))).toEqual(['/apps'])
    const logo = nav.get('.logo')
    expect([logo.attributes('role'), logo.attributes('aria-label')]).toEqual(['img', 'ZELBO POS'])
    expect(logo.get('use').attributes('href')).toBe('#drawing-zelbo-logo')
  })

  it('shows no badge before the first "nav-badges" event', async () => {
    const nav = await mountNav()
    expect(nav.findAll('.badge')).toHaveLength(0)
    expect(bridge.listenerCount('nav-badges')).toBe(1)
  })

  // The class gives the colour: a waiting update is blue, never the red of a problem.
  it.each([
    { key: 'start', level: 'ok', glyph: '✓', tip: 'OK', look: 'ok' },
    { key: 'start', level: 'warn', glyph: '!', tip: 'Attention', look: 'warn' },
    { key: 'start', level: 'bad', glyph: '!', tip: 'Issue', look: 'bad' },
    { key: 'start', level: 'purple', glyph: '!', tip: 'Issue', look: 'other' },
    { key: 'apps', level: 'update', glyph: '↑', tip: 'Update waiting', look: 'update' },
  ])('level "$level" on $key shows "$glyph" with the tooltip "$tip"', async ({ key, level, glyph, tip, look }) => {
    const nav = await mountNav()
    bridge.send('nav-badges', { [key]: level })
    await flushPromises()
    for (const compact of [false, true]) {
      shell.state.sidebarCompact = compact
      await flushPromises()
      const badge = rowOf(nav, `/${key}`).get('.badge')
      expect(badge.text()).toBe(glyph)
      expect(badge.attributes('title')).toBe(tip)
      expect(badge.classes()).toContain(look)
    }
  })

  it('merges partial payloads and removes a badge on null', async () => {
    const nav = await mountNav()
    bridge.send('nav-badges', { start: 'warn', account: null, data: null, apps: 'ok', other: null, settings: null })
    bridge.send('nav-badges', { apps: null })
    await flushPromises()
    expect(nav.findAll('.badge').map((b) => b.element.closest('a')!.getAttribute('href'))).toEqual(['/start'])
  })

  it('row badges only in normal mode, corner badges only in compact mode', async () => {
    const nav = await mountNav()
    bridge.send('nav-badges', { start: 'warn', apps: 'bad' })
    await flushPromises()
    expect(nav.findAll('.badge.pill')).toHaveLength(2)
    expect(nav.findAll('.badge.corner')).toHaveLength(0)

    shell.toggleSidebar()
    await flushPromises()
    expect(nav.findAll('.badge.pill')).toHaveLength(0)
    const corners = nav.findAll('.badge.corner')
    expect(corners).toHaveLength(2)
    expect(corners.every((c) => c.attributes('aria-hidden') === 'true')).toBe(true)
    expect(nav.find('.label').exists()).toBe(false)
    expect(nav.find('.subtitle').exists()).toBe(false)
    expect(nav.classes()).toContain('compact')
  })

  it('Space on a link opens its view, as Enter does natively', async () => {
    const { router, plugins } = await framePlugins('/')
    const nav = mount(SidebarNav, { global: { plugins } })
    await nav.get('a[href="/settings"]').trigger('keydown', { key: ' ' })
    // The view is fetched on its first visit; the route changes once it has arrived.
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/settings'))
  })

  it('stops listening when unmounted', async () => {
    const nav = await mountNav()
    nav.unmount()
    expect(bridge.listenerCount('nav-badges')).toBe(0)
  })

  it.each([
    { lang: 'sl', start: 'Pregled', data: 'Varnostne kopije in hramba' },
    { lang: 'sr', start: 'Pregled', data: 'Rezervne kopije i skladište' },
    { lang: 'xx', start: 'Overview', data: 'Backups & storage' },
  ])('subtitles follow the language "$lang"', async ({ lang, start, data }) => {
    const nav = await mountNav()
    await applyLanguage(lang)
    await flushPromises()
    expect(rowOf(nav, '/start').get('.subtitle').text()).toBe(start)
    expect(rowOf(nav, '/data').get('.subtitle').text()).toBe(data)
  })
})
