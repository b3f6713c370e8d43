// The program's installs and updates as it keeps them, one record per app: the page shows these
// states and never guesses one. It asks for the current ones once, then follows "install-state".
import { reactive } from 'vue'
import type { OperationRecord } from '../bridge'
import { createFeed } from '../composables/feed'
import { t } from '../i18n'
import { shell } from './shellState'

export type { OperationRecord }

// States in which another install or update of the same app is refused.
export const BUSY_STATES = new Set(['downloading', 'verifying', 'installerRunning'])

export function createInstallFlow(store = shell) {
  const records = reactive(new Map<string, OperationRecord>())
  const listeners = new Set<(record: OperationRecord) => void>()

  // The status bar says how each one ended, in words, when it ends.
  function announce(record: OperationRecord) {
    const app = record.name
    if (record.state === 'installerRunning') store.pushStatus(() => t('status.installerRunning', { app }))
    if (record.state === 'done') {
      const version = record.installedVersion ?? ''
      if (record.updated) store.pushStatus(() => t(record.kind === 'install' ? 'install.done.installed' : 'install.done.updated', { app, version }))
      else store.pushStatus(() => t('install.done.unchanged', { app, version }))
    }
    if (record.state === 'cancelled') store.pushStatus(() => t('install.cancelled', { app }))
  }

  function take(record: OperationRecord | null | undefined, { quiet = false } = {}) {
    if (!record || typeof record !== 'object' || typeof record.id !== 'string') return
    const before = records.get(record.id)?.state
    if (record.state === 'idle') records.delete(record.id)
    else records.set(record.id, { ...record })
    if (!quiet && before !== record.state) announce(record)
    for (const listener of listeners) listener(record)
  }

  const feed = createFeed({
    event: 'install-state',
    onEvent: (record) => take(record),
    ask: { command: 'apps_operations', onAnswer: (list) => (Array.isArray(list) ? list : []).forEach((r) => take(r, { quiet: true })) },
  })

  return {
    records,
    ...feed,
    isBusy: (id: string) => BUSY_STATES.has(records.get(id)?.state ?? 'idle'),
    // Hears every record as it comes (the apps view reads the list again when one is done).
    onRecord(listener: (record: OperationRecord) => void) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    // A finished or cancelled record stays on its card until the owner starts again.
    forget(id: string) {
      records.delete(id)
    },
  }
}

export const installFlow = createInstallFlow()
