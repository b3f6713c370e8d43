import { afterEach, describe, expect, it, vi } from 'vitest'
import { installPageGuards, logDeepLinks } from './pageGuards'
import { installFakeBridge, reject, removeFakeBridge } from './testing/fakeBridge'

afterEach(() => {
  removeFakeBridge()
  vi.restoreAllMocks()
})

installPageGuards(window)

function press(init: KeyboardEventInit) {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
  document.body.dispatchEvent(event)
  return event.defaultPrevented
}

describe('page guards', () => {
  it.each([
    { keys: { key: 'F12' }, blocked: true },
    { keys: { key: 'I', ctrlKey: true, shiftKey: true }, blocked: true },
    { keys: { key: 'i', ctrlKey: true, shiftKey: true }, blocked: true },
    { keys: { key: 'i', metaKey: true, altKey: true }, blocked: true },
    { keys: { key: 'I', metaKey: true, altKey: true }, blocked: true },
    { keys: { key: 'i', ctrlKey: true }, blocked: false },
    { keys: { key: 'I', shiftKey: true }, blocked: false },
    { keys: { key: 'F5' }, blocked: false },
    { keys: { key: 'Tab' }, blocked: false },
    { keys: { key: 'Enter' }, blocked: false },
  ])('key $keys blocked: $blocked', ({ keys, blocked }) => {
    expect(press(keys)).toBe(blocked)
  })

  it('suppresses the context menu', () => {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    document.body.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
  })
})

describe('deep-link logging', () => {
  it('never asks the program for the start link, so a clean start warns of nothing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const bridge = installFakeBridge({ ops: { 'deepLink.getCurrent': reject('operation deepLink.getCurrent not allowed') } })
    await logDeepLinks()
    expect(warn).not.toHaveBeenCalled()
    expect(bridge.listenerCount('deep-link://new-url')).toBe(1)
  })

  it('logs every later link', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    const bridge = installFakeBridge({ ops: {} })
    await logDeepLinks()
    bridge.send('deep-link://new-url', ['zelbopos-quorvel://x'])
    expect(log.mock.calls).toEqual([['Deep link:', ['zelbopos-quorvel://x']]])
  })
})
