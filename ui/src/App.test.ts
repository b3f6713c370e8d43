import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import App from './App.vue'

// A stand-in for the shell's injected API that records every call in order.
function fakeShell(failing: string[] = []) {
  const calls: string[] = []
  const answer = (name: string, value: unknown) =>
    failing.includes(name) ? Promise.reject(`${name} refused`) : Promise.resolve(value)
  window.__QUORVEL__ = {
    invoke: (cmd, args) => {
      calls.push(`invoke ${cmd} ${JSON.stringify(args)}`)
      return answer(cmd, cmd === 'greet' ? `Hello, ${(args as { name: string }).name}!` : null)
    },
    call: (op, args) => {
      calls.push(`call ${op} ${JSON.stringify(args ?? {})}`)
      return answer(op, op === 'app.version' ? '0.1.0' : null)
    },
    emit: (event) => {
      calls.push(`emit ${event}`)
      return Promise.resolve(null)
    },
    listen: () => () => {},
    osType: 'linux',
  }
  return calls
}

afterEach(() => {
  delete window.__QUORVEL__
})

describe('App start-up', () => {
  it('sets the title from the version, greets, then reports ready', async () => {
    const calls = fakeShell()
    const wrapper = mount(App)
    await flushPromises()
    expect(calls).toEqual([
      'call app.version {}',
      'call window.setTitle {"title":"Quorvel — Review and manage your ZELBO system apps and data  •  v0.1.0"}',
      'invoke greet {"name":"Quorvel"}',
      'emit frontend-ready',
    ])
    expect(wrapper.text()).toContain('Hello, Quorvel!')
  })

  it('still reports ready when the shell refuses a step, and shows why', async () => {
    const calls = fakeShell(['window.setTitle'])
    const wrapper = mount(App)
    await flushPromises()
    expect(calls[calls.length - 1]).toBe('emit frontend-ready')
    expect(wrapper.text()).toContain('window.setTitle refused')
  })
})
