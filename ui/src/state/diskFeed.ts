import { ref } from 'vue'
import { invoke, listen, type Unlisten } from '../bridge'

export interface DiskStatus {
  mountPoint: string
  availableBytes: number
  totalBytes: number
  isLow: boolean
  checkedAtMs?: number
}

export function createDiskFeed() {
  const disk = ref<DiskStatus | null>(null)
  let unlisten: Unlisten | null = null
  let running = false

  async function init() {
    try {
      disk.value = await invoke<DiskStatus | null>('get_disk_status')
    } catch {
      // Keep what we had; an event will bring the next value.
    }
  }

  // Subscribing before asking means no check can slip between the answer and the subscription.
  async function start() {
    if (!running) {
      running = true
      const off = await listen<DiskStatus>('disk-space', ({ payload }) => {
        disk.value = payload
      })
      if (running) unlisten = off
      else off()
    }
    await init()
  }

  function stop() {
    running = false
    unlisten?.()
    unlisten = null
  }

  return { disk, init, start, stop }
}

export const diskFeed = createDiskFeed()
