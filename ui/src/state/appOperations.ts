import { reactive } from 'vue'
import { listen, type DownloadProgress, type Unlisten } from '../bridge'
import { READY_MESSAGE, shell } from './shellState'

// What the backend's "download-progress" event says about one application's installer download.
export type { DownloadProgress }

// 1536 -> "1.5 KB", as Windows Explorer counts (1024 per step).
export function formatBytes(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB']
  let value = Math.max(0, bytes)
  let unit = 0
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024
    unit += 1
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(1)} ${units[unit]}`
}

export function percentOf(p: DownloadProgress): number | null {
  if (p.totalBytes === null || p.totalBytes <= 0) return null
  return Math.min(100, Math.floor((p.receivedBytes / p.totalBytes) * 100))
}

// "45% · 3.1 MB of 6.8 MB · 1.2 MB/s"; without a size from the server "3.1 MB · 1.2 MB/s".
export function progressText(p: DownloadProgress): string {
  const percent = percentOf(p)
  const size = percent === null ? formatBytes(p.receivedBytes) : `${percent}% · ${formatBytes(p.receivedBytes)} of ${formatBytes(p.totalBytes ?? 0)}`
  return `${size} · ${formatBytes(p.bytesPerSecond)}/s`
}

// Installs and updates outlive the apps view: the user may leave and come back while one runs.
// Keeping the running set and the counter for the whole page means a returning view still shows
// that card as busy, and the status bar leaves its busy state only when the last one has ended.
export function createAppOperations(store = shell) {
  const running = reactive(new Set<string>())
  const progress = reactive(new Map<string, DownloadProgress>())
  let count = 0
  let label = ''
  // Subscribed while any operation runs.
  let subscription: Promise<Unlisten | null> | null = null

  // The status bar shows one bar for every running download: determinate only while every one
  // of them has a known size, otherwise the sliding bar.
  function showInStatusBar() {
    if (count === 0) return
    const all = [...running].map((id) => progress.get(id))
    const known = all.every((p) => p !== undefined && percentOf(p) !== null)
    if (!known) {
      const one = all.length === 1 ? all[0] : undefined
      store.setProgress('indeterminate', 0, one ? `${label} ${progressText(one)}` : label)
      return
    }
    const list = all as DownloadProgress[]
    const received = list.reduce((sum, p) => sum + p.receivedBytes, 0)
    const total = list.reduce((sum, p) => sum + (p.totalBytes ?? 0), 0)
    const speed = list.reduce((sum, p) => sum + p.bytesPerSecond, 0)
    const combined: DownloadProgress = { id: '', receivedBytes: received, totalBytes: total, resumedFrom: 0, bytesPerSecond: speed, done: false }
    store.setProgress('percent', percentOf(combined) ?? 0, `${label} ${progressText(combined)}`)
  }

  function onProgress(payload: DownloadProgress | null | undefined) {
    if (!payload || typeof payload !== 'object' || !running.has(payload.id)) return
    progress.set(payload.id, {
      id: payload.id,
      receivedBytes: Number(payload.receivedBytes) || 0,
      totalBytes: typeof payload.totalBytes === 'number' ? payload.totalBytes : null,
      resumedFrom: Number(payload.resumedFrom) || 0,
      bytesPerSecond: Number(payload.bytesPerSecond) || 0,
      done: Boolean(payload.done),
    })
    showInStatusBar()
  }

  return {
    running,
    progress,
    begin(id: string, text: string) {
      // Subscribed before the command leaves, so that no report is missed.
      subscription ??= listen('download-progress', (message) => onProgress(message.payload)).catch(() => null)
      running.add(id)
      progress.delete(id)
      count += 1
      label = text
      store.pushStatus('Quorvel is downloading...')
      store.setProgress('indeterminate', 0, text)
    },
    end(id: string) {
      running.delete(id)
      progress.delete(id)
      count = Math.max(0, count - 1)
      if (count === 0) {
        const ending = subscription
        subscription = null
        void ending?.then((off) => off?.())
        store.pushStatus(READY_MESSAGE)
        store.setProgress('hidden', 0, '')
      } else {
        showInStatusBar()
      }
    },
  }
}

export const appOperations = createAppOperations()
