import { reactive } from 'vue'
import type { ConnectionStatus } from '../bridge'
import { createFeed } from '../composables/feed'

export type { ConnectionStatus }

export function createConnectionFeed() {
  const state = reactive({
    state: 'checking',
    httpStatus: null as number | null,
    checkedAtMs: null as number | null,
    serverTimeMs: null as number | null,
    driftMs: null as number | null,
  })

  // Stays "checking" until the first answer or event.
  const copy = (status: ConnectionStatus | null | undefined) => {
    if (!status || typeof status !== 'object') return
    state.state = status.state
    state.httpStatus = status.httpStatus ?? null
    state.checkedAtMs = status.checkedAtMs ?? null
    state.serverTimeMs = status.serverTimeMs ?? null
    state.driftMs = status.driftMs ?? null
  }

  const feed = createFeed({
    event: 'connection-status',
    onEvent: copy,
    ask: { command: 'get_connection_status', onAnswer: copy },
  })
  return { state, ...feed }
}

export const connectionFeed = createConnectionFeed()
