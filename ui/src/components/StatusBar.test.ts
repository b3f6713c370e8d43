import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import StatusBar from './StatusBar.vue'
import Start from '../views/Start.vue'
import { shell } from '../state/shellState'
import { installFakeBridge, reject, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge'

let bridge: FakeBridge
beforeEach(() => {
  bridge = installFakeBridge({ commands: { get_connection_status: reject('not yet'), get_disk_status: null } })
  shell.state.statusMessages.splice(0, Infinity, 'Quorvel is ready.')
  shell.setProgress('hidden')
  shell.setUser(null)
})
afterEach(removeFakeBridge)

async function mountBar() {
  const bar = mount(StatusBar)
  await flushPromises()
  return bar
}

describe('StatusBar', () => {
  it.each([
    { state: 'online', text: 'Online' },
    { state: 'offline', text: 'Offline' },
    { state: 'unheard-of', text: 'Offline' },
    { state: 'checking', text: 'Checking…' },
  ])('connection state "$state" reads "$text" with a matching dot', async ({ state, text }) => {
    const bar = await mountBar()
    bridge.send('connection-status', { state, httpStatus: null, checkedAtMs: 1 })
    await flushPromises()
    expect(bar.get('.conn-text').text()).toBe(text)
    expect(bar.get('.dot').classes()).toContain(state)
    bar.unmount()
  })

  it('shows the newest message with the full text as tooltip, after nine pushes', async () => {
    const bar = await mountBar()
    expect(bar.get('.message').text()).toBe('Quorvel is ready.')
    for (let i = 1; i <= 9; i++) shell.pushStatus(`step ${i}`)
    await flushPromises()
    expect(bar.get('.message').text()).toBe('step 9')
    expect(bar.get('.message').attributes('title')).toBe('step 9')
    expect(shell.state.statusMessages).toHaveLength(8)
    bar.unmount()
  })

  it('names the signed-in user, or says nobody is', async () => {
    const bar = await mountBar()
    expect(bar.get('.user').text()).toBe('Not logged in')
    shell.setUser({ dname: 'Mojca' })
    await flushPromises()
    expect(bar.get('.user').text()).toBe('User: Mojca')
    bar.unmount()
  })

  it('shows the progress bar only while progress is not hidden', async () => {
    const bar = await mountBar()
    expect(bar.find('.track').exists()).toBe(false)
    shell.setProgress('percent', 140, 'Copying')
    await flushPromises()
    expect((bar.get('.fill').element as HTMLElement).style.width).toBe('100%')
    expect(bar.get('.progress-label').text()).toBe('Copying')
    bar.unmount()
  })

  it('keeps following the connection after the overview has come and gone', async () => {
    const bar = await mountBar()
    const overview = mount(Start)
    await flushPromises()
    overview.unmount()
    for (const state of ['online', 'offline', 'online']) {
      bridge.send('connection-status', { state, httpStatus: null, checkedAtMs: 1 })
      await flushPromises()
      expect(bar.get('.conn-text').text()).toBe(state === 'online' ? 'Online' : 'Offline')
    }
    bar.unmount()
    expect(bridge.listenerCount('connection-status')).toBe(0)
    expect(bridge.listenerCount('user-idle')).toBe(0)
  })
})
