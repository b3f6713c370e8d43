import { describe, expect, it } from 'vitest'
import { createShellState, shownText } from './shellState'

describe('ShellState', () => {
  it('starts ready, hidden progress, full sidebar, nobody signed in', () => {
    const { state } = createShellState()
    expect(state.statusMessages.map(shownText)).toEqual(['Quorvel is ready.'])
    expect(state.progress).toEqual({ mode: 'hidden', value: 0, label: '' })
    expect(state.sidebarCompact).toBe(false)
    expect(state.user).toBeNull()
  })

  it('keeps the eight newest of nine pushed messages, newest first', () => {
    const store = createShellState()
    for (let i = 1; i <= 9; i++) store.pushStatus(`message ${i}`)
    expect(store.state.statusMessages).toEqual([9, 8, 7, 6, 5, 4, 3, 2].map((i) => `message ${i}`))
  })

  it('setProgress defaults the value to 0 and the label to empty', () => {
    const store = createShellState()
    store.setProgress('percent', 40, 'Copying')
    store.setProgress('indeterminate')
    expect(store.state.progress).toEqual({ mode: 'indeterminate', value: 0, label: '' })
  })

  it('toggleSidebar flips, setUser sets', () => {
    const store = createShellState()
    store.toggleSidebar()
    expect(store.state.sidebarCompact).toBe(true)
    store.toggleSidebar()
    expect(store.state.sidebarCompact).toBe(false)
    store.setUser({ dname: 'Ana' })
    expect(store.state.user).toEqual({ dname: 'Ana' })
  })

  it.each([
    {
      why: 'a payload with only "apps" changes only the apps badge',
      before: { start: 'warn' },
      payload: { apps: 'bad' },
      after: { start: 'warn', account: null, data: null, apps: 'bad', other: null, settings: null },
    },
    {
      why: 'null removes a badge',
      before: { start: 'warn', apps: 'ok' },
      payload: { apps: null },
      after: { start: 'warn', account: null, data: null, apps: null, other: null, settings: null },
    },
    {
      why: 'a full payload replaces every key',
      before: { start: 'bad', data: 'warn' },
      payload: { start: 'warn', account: null, data: null, apps: null, other: null, settings: 'ok' },
      after: { start: 'warn', account: null, data: null, apps: null, other: null, settings: 'ok' },
    },
    {
      why: 'keys that are not sections are ignored',
      before: {},
      payload: { nonsense: 'bad' },
      after: { start: null, account: null, data: null, apps: null, other: null, settings: null },
    },
  ])('badge merge: $why', ({ before, payload, after }) => {
    const store = createShellState()
    store.mergeBadges(before)
    store.mergeBadges(payload)
    expect({ ...store.state.badges }).toEqual(after)
  })
})
