import { ref } from 'vue'
import type { DiskStatus } from '../bridge'
import { createFeed } from '../composables/feed'

export type { DiskStatus }

export function createDiskFeed() {
  const disk = ref<DiskStatus | null>(null)
  // Whether the program has been asked at least once: before that an empty value means "being
  // measured", after it "could not be measured".
  const asked = ref(false)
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
  async function start() {
    try {
      await feed.start()
    } finally {
      asked.value = true
    }
  }
  return { disk, asked, init: feed.refresh, ...feed, start }
}

export const diskFeed = createDiskFeed()
