import { reactive } from 'vue'
import { t } from '../i18n'

export type ProgressMode = 'hidden' | 'percent' | 'indeterminate'
// 'update' only on "apps": an app update is waiting, which is news rather than a problem.
export type BadgeLevel = 'ok' | 'warn' | 'bad' | 'update' | string
export const BADGE_KEYS = ['start', 'account', 'data', 'apps', 'other', 'settings'] as const
export type BadgeKey = (typeof BADGE_KEYS)[number]
export type BadgeMap = Record<BadgeKey, BadgeLevel | null>

export interface ShellUser {
  dname: string
}

// A text for the status bar: fixed, or made when it is shown, so that it follows the language
// the owner chooses after it was pushed.
export type ShownText = string | (() => string)
export const shownText = (text: ShownText): string => (typeof text === 'function' ? text() : text)

export interface ShellState {
  sidebarCompact: boolean
  user: ShellUser | null
  statusMessages: ShownText[]
  progress: { mode: ProgressMode; value: number; label: ShownText }
  badges: BadgeMap
}

export const READY_MESSAGE: ShownText = () => t('status.ready')
const MAX_STATUS_MESSAGES = 8

export function createShellState() {
  const state = reactive<ShellState>({
    sidebarCompact: false,
    user: null,
    statusMessages: [READY_MESSAGE],
    progress: { mode: 'hidden', value: 0, label: '' },
    badges: { start: null, account: null, data: null, apps: null, other: null, settings: null },
  })

  return {
    state,
    pushStatus(text: ShownText) {
      state.statusMessages.unshift(text)
      state.statusMessages.splice(MAX_STATUS_MESSAGES)
    },
    setProgress(mode: ProgressMode, value = 0, label: ShownText = '') {
      state.progress = { mode, value, label }
    },
    toggleSidebar() {
      state.sidebarCompact = !state.sidebarCompact
    },
    setUser(user: ShellUser | null) {
      state.user = user
    },
    // The backend always sends all six keys, but a partial payload must leave the others alone.
    mergeBadges(payload: unknown) {
      if (!payload || typeof payload !== 'object') return
      const incoming = payload as Record<string, unknown>
      for (const key of BADGE_KEYS) {
        if (!(key in incoming)) continue
        const level = incoming[key]
        state.badges[key] = level === null || level === undefined ? null : String(level)
      }
    },
  }
}

export type ShellStore = ReturnType<typeof createShellState>

// One shell state for the whole page.
export const shell = createShellState()
