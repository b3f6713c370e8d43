import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import TitleBar from './TitleBar.vue'
import { shell } from '../state/shellState'
import config from 'virtual:quorvel-config'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge'

let bridge: FakeBridge
beforeEach(() => {
  bridge = installFakeBridge({
    ops: {
      'opener.openUrl': null,
      'opener.openPath': null,
      'path.appDataDir': '/data/com.zelbo-pos.quorvel',
      'path.join': (args: Record<string, unknown>) => (args.parts as string[]).join('/'),
    },
  })
  shell.state.sidebarCompact = false
})
afterEach(removeFakeBridge)

const opened = () => bridge.calls.filter((c) => c.startsWith('call opener.'))

describe('TitleBar', () => {
  it('shows the three sites by bare domain under one tooltip', () => {
    const bar = mount(TitleBar)
    const links = bar.findAll('a.site-link')
    expect(links.map((a) => a.text())).toEqual(
      [config.website_company, config.website_company_alt, config.website_product].map((u) => new URL(u).hostname),
    )
    expect(bar.get('.sites').attributes('title')).toBe('Visit our web sites for more info')
  })

  it.each([
    { how: 'click', act: (a: ReturnType<ReturnType<typeof mount>['get']>) => a.trigger('click') },
    { how: 'Enter', act: (a: ReturnType<ReturnType<typeof mount>['get']>) => a.trigger('keydown', { key: 'Enter' }) },
    { how: 'Space', act: (a: ReturnType<ReturnType<typeof mount>['get']>) => a.trigger('keydown', { key: ' ' }) },
  ])('a site link opens in the default browser on $how', async ({ act }) => {
    const bar = mount(TitleBar)
    await act(bar.findAll('a.site-link')[2]!)
    await flushPromises()
    expect(opened()).toEqual([`call opener.openUrl ${JSON.stringify({ url: config.website_product })}`])
  })

  it('the ☰ button toggles the sidebar', async () => {
    const bar = mount(TitleBar)
    const toggle = bar.get('button[title="Toggle sidebar"]')
    expect(toggle.text()).toBe('☰')
    await toggle.trigger('click')
    expect(shell.state.sidebarCompact).toBe(true)
    await toggle.trigger('click')
    expect(shell.state.sidebarCompact).toBe(false)
  })

  it('the 🧾 button opens quorvel.log in the application data folder', async () => {
    const bar = mount(TitleBar)
    const button = bar.get('button[title="Open log file"]')
    expect(button.text()).toBe('🧾')
    await button.trigger('click')
    await flushPromises()
    expect(opened()).toEqual(['call opener.openPath {"path":"/data/com.zelbo-pos.quorvel/quorvel.log"}'])
  })
})
