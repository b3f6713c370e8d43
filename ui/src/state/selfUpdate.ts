// The program's own new version, as the owner is offered it. The check runs in the program and may
// find a release before the page listens, so the page both asks for the last find and listens for
// the next one. "Later" puts the offer off until the next day or a newer version, across reloads
// of the page, in the page's own storage: nothing secret, and nothing the program needs to know.
import { reactive } from 'vue'
import { invoke, type DownloadProgress, type SelfUpdateRecord, type UpdateInfo } from '../bridge'
import { createFeed } from '../composables/feed'

export const LATER_KEY = 'quorvel.selfUpdate.later'

export interface LaterRecord {
  version: string
  day: string
}

// The owner's calendar day: "the next day" is the next morning where the shop is.
export function localDay(ms: number): string {
  const d = new Date(ms)
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
}

// Semantic versions by precedence (semver.org §11): the numbers, then a release above its
// pre-releases, then the pre-release identifiers one by one. Build metadata does not count.
export function compareVersions(a: string, b: string): number {
  const split = (v: string) => {
    const [core = '', pre] = v.split('+')[0]!.split(/-(.*)/s)
    return { nums: core.split('.').map(Number), pre: pre ? pre.split('.') : [] }
  }
  const x = split(a)
  const y = split(b)
  for (let i = 0; i < 3; i++) {
    const d = (x.nums[i] ?? 0) - (y.nums[i] ?? 0)
    if (d !== 0) return Math.sign(d)
  }
  if (!x.pre.length || !y.pre.length) return Math.sign(y.pre.length - x.pre.length)
  for (let i = 0; i < Math.max(x.pre.length, y.pre.length); i++) {
    const p = x.pre[i]
    const q = y.pre[i]
    if (p === undefined || q === undefined) return p === undefined ? -1 : 1
    if (p === q) continue
    const pn = /^\d+$/.test(p)
    const qn = /^\d+$/.test(q)
    if (pn && qn) return Math.sign(Number(p) - Number(q))
    if (pn !== qn) return pn ? -1 : 1
    return p < q ? -1 : 1
  }
  return 0
}

// Whether the offer shows: put off only for the same or an older version, and only on that day.
export function isOffered(offer: UpdateInfo | null, later: LaterRecord | null, now: number): boolean {
  if (!offer) return false
  if (!later) return true
  return localDay(now) !== later.day || compareVersions(offer.version, later.version) > 0
}

function readLater(): LaterRecord | null {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(LATER_KEY) ?? 'null')
    if (value && typeof value === 'object' && 'version' in value && 'day' in value) {
      const { version, day } = value as Record<string, unknown>
      if (typeof version === 'string' && typeof day === 'string') return { version, day }
    }
  } catch {
    // An unreadable record puts nothing off.
  }
  return null
}

function isUpdateInfo(value: unknown): value is UpdateInfo {
  return value !== null && typeof value === 'object' && typeof (value as UpdateInfo).version === 'string'
}

function isRecord(value: unknown): value is SelfUpdateRecord {
  return value !== null && typeof value === 'object' && typeof (value as SelfUpdateRecord).state === 'string'
}

// States whose refusal of a second Install moves nothing: the notice already shows them.
const UNDER_WAY = new Set(['downloading', 'verifying', 'ready', 'starting', 'started'])

const technicalText = (err: unknown) => (err instanceof Error ? err.message : String(err))

export function createSelfUpdate() {
  const state = reactive({
    offer: null as UpdateInfo | null,
    later: readLater(),
    // The download and its checks as the program keeps them; null until it says.
    operation: null as SelfUpdateRecord | null,
    progress: null as DownloadProgress | null,
  })

  function follow(value: unknown) {
    if (!isRecord(value)) return
    if (value.state === 'downloading' && state.operation?.state !== 'downloading') state.progress = null
    state.operation = { ...value }
  }

  // The program moves the record itself and says so; a refusal that moved nothing ("already
  // checked", or a program without the command) is shown as the failure it is.
  async function install() {
    try {
      await invoke('self_update_download')
    } catch (err) {
      const error = technicalText(err)
      const current = state.operation
      if (current?.error === error || (current && UNDER_WAY.has(current.state))) return
      state.operation = { state: 'failed', version: state.offer?.version ?? null, package: null, command: null, error, kept: false, atQuit: false }
    }
  }

  // The program checks the package again and starts it, then quits; a refusal that moved nothing
  // is shown as a failure like Install's.
  async function installNow() {
    try {
      await invoke('self_update_install')
    } catch (err) {
      const error = technicalText(err)
      if (state.operation?.error === error || state.operation?.state === 'started') return
      state.operation = { ...(state.operation ?? { version: null, package: null, command: null, kept: false, atQuit: false }), state: 'failed', error }
    }
  }

  // "When I close Quorvel" and taking it back; the program says the new choice in its record. A
  // refusal leaves the notice as it was: the package is still ready and "Install now" still works.
  async function installAtQuit(enabled: boolean) {
    try {
      await invoke('self_update_at_quit', { enabled })
    } catch (err) {
      console.warn('The choice to install when closing was not taken:', err)
    }
  }

  async function cancel() {
    try {
      await invoke('self_update_cancel')
    } catch (err) {
      console.warn('The download could not be stopped:', err)
    }
  }

  const feeds = [
    createFeed({ event: 'self-update-state', onEvent: follow, ask: { command: 'self_update_state', onAnswer: follow } }),
    createFeed({ event: 'self-update-progress', onEvent: (p) => (state.progress = p ? { ...p } : null) }),
  ]

  // The event and the answer may come in either order; the newer version stays.
  function take(value: unknown) {
    if (!isUpdateInfo(value)) return
    if (state.offer && compareVersions(value.version, state.offer.version) < 0) return
    state.offer = { ...value }
  }

  // The version on offer, or the one downloaded and checked when the page loaded after the find.
  const offeredVersion = () => state.offer?.version ?? state.operation?.version ?? null

  function putOff(now = Date.now()) {
    const version = offeredVersion()
    if (!version) return
    state.later = { version, day: localDay(now) }
    try {
      localStorage.setItem(LATER_KEY, JSON.stringify(state.later))
    } catch {
      // Without storage the offer still goes away until the page is loaded again.
    }
  }

  // Once the owner has chosen Install, the notice follows the update until it failed or stopped.
  // A checked package waits for the owner, who may put it off for the day like the offer.
  const shown = (now = Date.now()) => {
    const step = state.operation?.state
    if (step === 'ready') {
      const version = offeredVersion()
      return version !== null && isOffered({ version }, state.later, now)
    }
    return (step !== undefined && UNDER_WAY.has(step)) || isOffered(state.offer, state.later, now)
  }

  return { state, take, putOff, shown, install, installNow, installAtQuit, cancel, follow, feeds }
}

export const selfUpdate = createSelfUpdate()

// The program writes the release's date as "2025-05-01 9:30:00.0 +02:00:00"; the moment it names,
// or null for anything else (the notice then leaves the date out rather than guess).
export function pubDateMs(text: string | null | undefined): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{1,2}):(\d{2}):(\d{2})\.(\d{1,9}) ([+-])(\d{2}):(\d{2}):(\d{2})$/.exec(text ?? '')
  if (!m) return null
  const n = m.slice(1).map((part) => Number(part))
  const [year, month, day, hour, minute, second] = n as [number, number, number, number, number, number]
  const millis = Math.floor(Number(`0.${m[7]}`) * 1000)
  const offset = (m[8] === '-' ? -1 : 1) * ((n[8] ?? 0) * 3600 + (n[9] ?? 0) * 60 + (n[10] ?? 0))
  return Date.UTC(year, month - 1, day, hour, minute, second, millis) - offset * 1000
}
