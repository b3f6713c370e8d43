import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createConnectionFeed } from './connectionFeed'
import { createIdleFeed } from './idleFeed'
import { createDiskFeed } from './diskFeed'
import { deferred, installFakeBridge, reject, removeFakeBridge } from '../testing/fakeBridge'

afterEach(removeFakeBridge)

const online = { state: 'online', httpStatus: 200, checkAtMs: 1, checkedAtMs: 2, serverTimeMs: 1000, driftMs: 5 }

describe('ConnectionFeed', () => {
  it('asks once, then follows events until every start has been matched by a stop', async () => {
    const bridge = installFakeBridge({ commands: { get_connection_status: online } })
    const feed = createConnectionFeed()
    await feed.start()
    await feed.start()
    expect(bridge.invocations('get_connection_status')).toHaveLength(1)
    expect(feed.state.state).toBe('online')
    expect(bridge.listenerCount('connection-status')).toBe(1)

    feed.stop()
    bridge.send('connection-status', { state: 'offline', httpStatus: null, checkedAtMs: 3 })
    expect(feed.state.state).toBe('offline')

    feed.stop()
    expect(bridge.listenerCount('connection-status')).toBe(0)
    bridge.send('connection-status', online)
    expect(feed.state.state).toBe('offline')
  })

  it('takes missing server time and drift as null', async () => {
    const bridge = installFakeBridge({ commands: { get_connection_status: online } })
    const feed = createConnectionFeed()
    await feed.start()
    bridge.send('connection-status', { state: 'offline', httpStatus: null, checkedAtMs: 9 })
    expect({ ...feed.state }).toEqual({ state: 'offline', httpStatus: null, checkedAtMs: 9, serverTimeMs: null, driftMs: null })
  })

  it('stays "checking" when the first question fails, until an event arrives', async () => {
    const bridge = installFakeBridge({ commands: { get_connection_status: reject('get_connection_status is not available') } })
    const feed = createConnectionFeed()
    await feed.start()
    expect(feed.state.state).toBe('checking')
    bridge.send('connection-status', online)
    expect(feed.state.state).toBe('online')
  })

  it('a stop before the first answer leaves no subscription behind', async () => {
    const answer = deferred()
    const bridge = installFakeBridge({ commands: { get_connection_status: () => answer.promise } })
    const feed = createConnectionFeed()
    const started = feed.start()
    feed.stop()
    answer.resolve(online)
    await started
    expect(bridge.listenerCount('connection-status')).toBe(0)
  })

  it('a start after a full stop asks again', async () => {
    const bridge = installFakeBridge({ commands: { get_connection_status: online } })
    const feed = createConnectionFeed()
    await feed.start()
    feed.stop()
    await feed.start()
    expect(bridge.invocations('get_connection_status')).toHaveLength(2)
    expect(bridge.listenerCount('connection-status')).toBe(1)
  })
})

describe('a feed', () => {
  it('that is stopped and started again while it subscribes ends with one subscription', async () => {
    const bridge = installFakeBridge({ commands: { get_connection_status: online } })
    const feed = createConnectionFeed()
    const first = feed.start()
    feed.stop()
    const second = feed.start()
    await Promise.all([first, second])
    expect(bridge.listenerCount('connection-status')).toBe(1)
    expect(bridge.invocations('get_connection_status')).toHaveLength(1)
    feed.stop()
    expect(bridge.listenerCount('connection-status')).toBe(0)
  })

  it('subscribes before it asks, so an event sent meanwhile is not lost', async () => {
    const answer = deferred()
    const bridge = installFakeBridge({ commands: { get_connection_status: () => answer.promise } })
    const feed = createConnectionFeed()
    const started = feed.start()
    await flushPromises()
    expect(bridge.calls).toEqual(['listen connection-status', 'invoke get_connection_status {}'])
    bridge.send('connection-status', { state: 'offline', httpStatus: null, checkedAtMs: 3 })
    expect(feed.state.state).toBe('offline')
    answer.resolve(online)
    await started
    feed.stop()
  })
})

describe('IdleFeed', () => {
  it('copies each payload, subscribes once, and lets go when every start has been matched by a stop', async () => {
    const bridge = installFakeBridge()
    const feed = createIdleFeed()
    expect({ ...feed.state }).toEqual({ idleMs: 0, isIdle: false, thresholdMs: 60000 })
    await feed.start()
    await feed.start()
    expect(bridge.listenerCount('user-idle')).toBe(1)
    bridge.send('user-idle', { idleMs: 25000, isIdle: true, thresholdMs: 20000, checkedAtMs: 5 })
    expect({ ...feed.state }).toEqual({ idleMs: 25000, isIdle: true, thresholdMs: 20000 })
    feed.stop()
    expect(bridge.listenerCount('user-idle')).toBe(1)
    feed.stop()
    expect(bridge.listenerCount('user-idle')).toBe(0)
  })
})

describe('DiskFeed', () => {
  const disk = { mountPoint: 'C:\\', availableBytes: 10, totalBytes: 100, isLow: true, checkedAtMs: 1 }

  it('subscribes before it asks, then follows events', async () => {
    const bridge = installFakeBridge({ commands: { get_disk_status: disk } })
    const feed = createDiskFeed()
    await feed.start()
    expect(bridge.calls).toEqual(['listen disk-space', 'invoke get_disk_status {}'])
    expect(feed.disk.value).toEqual(disk)
    bridge.send('disk-space', { ...disk, mountPoint: '/' })
    expect(feed.disk.value?.mountPoint).toBe('/')
    feed.stop()
    expect(bridge.listenerCount('disk-space')).toBe(0)
  })

  it('keeps the last value when asking fails, and takes null as an answer', async () => {
    const bridge = installFakeBridge({ commands: { get_disk_status: disk } })
    const feed = createDiskFeed()
    await feed.start()
    bridge.commands.set('get_disk_status', reject('no'))
    await feed.init()
    expect(feed.disk.value).toEqual(disk)
    bridge.commands.set('get_disk_status', null)
    await feed.init()
    await flushPromises()
    expect(feed.disk.value).toBeNull()
  })
})
