import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import AppShell from './AppShell.vue'
import { installFakeBridge, removeFakeBridge } from '../testing/fakeBridge'
import { framePlugins } from '../testing/framePlugins'

afterEach(removeFakeBridge)

describe('AppShell', () => {
  it.each([
    { path: '/', bg: 'bg-default', heading: 'Welcome to your Quorvel' },
    { path: '/start', bg: 'bg-default', heading: 'Start with the Overview' },
    { path: '/account', bg: 'bg-shifted', heading: 'Key Account' },
    { path: '/data', bg: 'bg-shifted', heading: 'Your Data' },
    { path: '/apps', bg: 'bg-shifted', heading: 'Programs & Apps' },
    { path: '/other', bg: 'bg-shifted', heading: 'Other stuff' },
    { path: '/settings', bg: 'bg-default', heading: 'Settings & Preferences' },
  ])('$path shows "$heading" on the $bg background', async ({ path, bg, heading }) => {
    installFakeBridge({ commands: { apps_get_apps_with_status: [], settings_get: null, get_start_with_login: false } })
    const { plugins } = await framePlugins(path)
    const shell = mount(AppShell, { global: { plugins } })
    await flushPromises()
    expect(shell.classes()).toContain(bg)
    expect(shell.get('main.content h1').text()).toBe(heading)
    shell.unmount()
  })

  it('an unknown path keeps the frame with an empty content area', async () => {
    installFakeBridge()
    const { plugins } = await framePlugins('/nowhere')
    const shell = mount(AppShell, { global: { plugins } })
    await flushPromises()
    expect(shell.classes()).toContain('bg-default')
    expect(shell.get('main.content').text()).toBe('')
    expect(shell.find('nav.sidebar').exists()).toBe(true)
    expect(shell.find('footer.status-bar').exists()).toBe(true)
    shell.unmount()
  })

  it('the three placeholder pages carry their line', async () => {
    installFakeBridge()
    const lines: Record<string, string> = {
      '/account': 'login to your ZELBO Account to unlock the full functionality of the Quorvel.',
      '/data': 'review and manage your data here.',
      '/other': 'a place for some other relevant things.',
    }
    for (const [path, line] of Object.entries(lines)) {
      const { plugins } = await framePlugins(path)
      const shell = mount(AppShell, { global: { plugins } })
      await flushPromises()
      expect(shell.get('main.content p').text()).toBe(line)
      shell.unmount()
    }
  })
})
