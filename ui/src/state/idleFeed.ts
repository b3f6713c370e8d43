import { reactive } from 'vue'
import { createFeed } from '../composables/feed'

export function createIdleFeed() {
  const state = reactive({ idleMs: 0, isIdle: false, thresholdMs: 60000 })
  const feed = createFeed({
    event: 'user-idle',
    onEvent: (payload) => {
      if (!payload) return
      state.idleMs = payload.idleMs
      state.isIdle = payload.isIdle
      state.thresholdMs = payload.thresholdMs
    },
  })
  return { state, ...feed }
}

export const idleFeed = createIdleFeed()
