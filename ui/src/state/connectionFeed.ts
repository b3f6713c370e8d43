import { reactive } from 'vue'
import { invoke, listen, type Unlisten } from '../bridge'

export interface ConnectionStatus {
  state: string
  httpStatus: number | null
  checkedAtMs: number | null
  serverTimeMs?: number | null
  driftMs?: number | null
}

export function createConnectionFeed() {
  const state = reactive({
    state: 'checking',
    httpStatus: null as number | null,
    checkedAtMs: null as number | null,
    serverTimeMs: null as number | null,
    driftMs: null as number | null,
  })
  let users = 0
  let unlisten: Unlisten | null = null

  const copy = (status: ConnectionStatus | null | undefined) => {
    if (!status || typeof status !== 'object') return
    state.state = status.state
    state.httpStatus = status.httpStatus ?? null
    state.checkedAtMs = status.checkedAtMs ?? null
    state.serverTimeMs = status.serverTimeMs ?? null
    state.driftMs = status.driftMs ?? null
  }

  // Several components use the feed; the subscription stays until the last of them lets go.
  async function start() {
    users += 1
    if (users > 1) return
    try {
      copy(await invoke<ConnectionStatus>('get_connection_status'))
    } catch {
      // Stays "checking" until the first event.
    }
    const off = await listen<ConnectionStatus>('connection-status', (message) => copy(message.payload))
    // Every user may have left while we were waiting for the first answer.
    if (users === 0 || unlisten) off()
    else unlisten = off
  }

  function stop() {
    if (users === 0) return
    users -= 1
    if (users === 0 && unlisten) {
      unlisten()
      unlisten = null
    }
  }

  return { state, start, stop }
}

export const connectionFeed = createConnectionFeed()
