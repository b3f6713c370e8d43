import { reactive } from 'vue'
import { READY_MESSAGE, shell } from './shellState'

// Installs and updates outlive the apps view: the user may leave and come back while one runs.
// Keeping the running set and the counter for the whole page means a returning view still shows
// that card as busy, and the status bar leaves its busy state only when the last one has ended.
export function createAppOperations(store = shell) {
  const running = reactive(new Set<string>())
  let count = 0

  return {
    running,
    begin(id: string, label: string) {
      running.add(id)
      count += 1
      store.pushStatus('Quorvel is downloading...')
      store.setProgress('indeterminate', 0, label)
    },
    end(id: string) {
      running.delete(id)
      count = Math.max(0, count - 1)
      if (count === 0) {
        store.pushStatus(READY_MESSAGE)
        store.setProgress('hidden', 0, '')
      }
    },
  }
}

export const appOperations = createAppOperations()
