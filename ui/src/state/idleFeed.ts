import { reactive } from 'vue'
import { listen, type Unlisten } from '../bridge'

interface IdleStatus {
  idleMs: number
  isIdle: boolean
  thresholdMs: number
}

export function createIdleFeed() {
  const state = reactive({ idleMs: 0, isIdle: false, thresholdMs: 60000 })
  let unlisten: Unlisten | null = null
  let running = false

  async function start() {
    if (running) return
    running = true
    const off = await listen<IdleStatus>('user-idle', ({ payload }) => {
      if (!payload) return
      state.idleMs = payload.idleMs
      state.isIdle = payload.isIdle
      state.thresholdMs = payload.thresholdMs
    })
    if (running) unlisten = off
    else off()
  }

  function stop() {
    running = false
    unlisten?.()
    unlisten = null
  }

  return { state, start, stop }
}

export const idleFeed = createIdleFeed()
