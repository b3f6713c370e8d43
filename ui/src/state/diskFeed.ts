import { ref } from 'vue'
import type { DiskStatus } from '../bridge'
import { createFeed } from '../composables/feed'

export type { DiskStatus }

export function createDiskFeed() {
  const disk = ref<DiskStatus | null>(null)
  const feed = createFeed({
    event: 'disk-space',
    onEvent: (payload) => {
      disk.value = payload
    },
    ask: {
      command: 'get_disk_status',
      onAnswer: (answer) => {
        disk.value = answer
      },
    },
  })
  return { disk, init: feed.refresh, ...feed }
}

export const diskFeed = createDiskFeed()
