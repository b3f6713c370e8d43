import { reactive } from 'vue'
import { listen, type DownloadProgress, type Unlisten } from '../bridge'
import { formatBytes, formatDuration, formatPercent, t } from '../i18n'
import { classifyFailure, type Failure } from './failures'
import { READY_MESSAGE, shell } from './shellState'

// What the backend's "download-progress" event says about one application's installer download.
export type { DownloadProgress }

export type OperationKind = 'install' | 'update'

// An install or update that did not work, kept until the next one of that app starts: the card
// and the status bar show it for as long as it is unresolved, also after the page was left.
export interface OperationFailure {
  kind: OperationKind
  app: string
  failure: Failure
  // How far the download had come when it stopped, when the server had said the size.
  percent: number | null
}

export function percentOf(p: DownloadProgress): number | null {
  if (p.totalBytes === null || p.totalBytes <= 0) return null
  return Math.min(100, Math.floor((p.receivedBytes / p.totalBytes) * 100))
}

// "45 % · 3,1 MB od 6,8 MB · 1,2 MB/s"; without a size from the server "3,1 MB · 1,2 MB/s".
export function progressText(p: DownloadProgress): string {
  const percent = percentOf(p)
  const received = formatBytes(p.receivedBytes)
  const speed = formatBytes(p.bytesPerSecond, true)
  if (percent === null) return t('progress.withoutTotal', { received, speed })
  const text = t('progress.withTotal', { percent: formatPercent(percent), received, total: formatBytes(p.totalBytes ?? 0), speed })
  const left = timeLeft(p)
  return left === null ? text : `${text} · ${t('progress.timeLeft', { time: formatDuration(left) })}`
}

// Seconds to go at this attempt's speed; unknown without a size or before the speed is known.
export function timeLeft(p: DownloadProgress): number | null {
  if (p.totalBytes === null || p.bytesPerSecond <= 0 || p.receivedBytes >= p.totalBytes) return null
  return (p.totalBytes - p.receivedBytes) / p.bytesPerSecond
}

// Installs and updates outlive the apps view: the user may leave and come back while one runs.
// Keeping the running set and the counter for the whole page means a returning view still shows
// that card as busy, and the status bar leaves its busy state only when the last one has ended.
export function createAppOperations(store = shell) {
  const running = reactive(new Map<string, { app: string; kind: OperationKind }>())
  const progress = reactive(new Map<string, DownloadProgress>())
  const failures = reactive(new Map<string, OperationFailure>())
  // Subscribed while any operation runs.
  let subscription: Promise<Unlisten | null> | null = null

  function label(): string {
    const only = running.size === 1 ? [...running][0] : undefined
    if (!only) return t('progress.downloads', { count: running.size })
    const [id, op] = only
    const title = t(op.kind === 'install' ? 'progress.installing' : 'progress.updating', { app: op.app })
    const one = progress.get(id)
    return one ? `${title}: ${progressText(one)}` : title
  }

  // The status bar shows one bar for every running download: determinate only while every one
  // of them has a known size, otherwise the sliding bar. The label is made when it is shown.
  function showInStatusBar() {
    if (running.size === 0) return
    const all = [...running.keys()].map((id) => progress.get(id))
    const known = all.every((p) => p !== undefined && percentOf(p) !== null)
    if (!known) {
      store.setProgress('indeterminate', 0, label)
      return
    }
    const list = all as DownloadProgress[]
    const received = list.reduce((sum, p) => sum + p.receivedBytes, 0)
    const total = list.reduce((sum, p) => sum + (p.totalBytes ?? 0), 0)
    store.setProgress('percent', total > 0 ? Math.min(100, Math.floor((received / total) * 100)) : 0, label)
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
      kept: Boolean(payload.kept),
    })
    showInStatusBar()
  }

  // With nothing running, the status bar says how things stand: the newest unresolved failure
  // if there is one, never "ready" over it.
  function settle() {
    const failed = [...failures.values()].at(-1)
    if (!failed) store.pushStatus(READY_MESSAGE)
    else store.pushStatus(() => t(failed.kind === 'install' ? 'status.installFailed' : 'status.updateFailed', { app: failed.app }))
    store.setProgress('hidden', 0, '')
  }

  return {
    running,
    progress,
    failures,
    begin(id: string, app: string, kind: OperationKind) {
      // Subscribed before the command leaves, so that no report is missed.
      subscription ??= listen('download-progress', (message) => onProgress(message.payload)).catch(() => null)
      running.set(id, { app, kind })
      progress.delete(id)
      failures.delete(id)
      store.pushStatus(() => t('status.downloading'))
      showInStatusBar()
    },
    // Ends the operation of this app; err is what the command failed with, if it did.
    end(id: string, err?: unknown) {
      const op = running.get(id)
      const last = progress.get(id)
      running.delete(id)
      progress.delete(id)
      if (op && err !== undefined) {
        const failure = classifyFailure(err)
        // The program keeps what arrived of a cut-off download and says so in its last report:
        // then trying again continues from there.
        if (last?.kept) failure.kind = 'partial'
        failures.set(id, { kind: op.kind, app: op.app, failure, percent: last ? percentOf(last) : null })
      }
      if (running.size === 0) {
        const ending = subscription
        subscription = null
        void ending?.then((off) => off?.())
        settle()
      } else {
        showInStatusBar()
      }
    },
  }
}

export const appOperations = createAppOperations()
