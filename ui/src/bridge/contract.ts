// What the page and the program say to each other: every command with its arguments and result,
// every event with its payload, and the records they carry. The bridge's invoke and listen take
// their types from here, so a misspelt name or a wrong argument fails the type check.

export interface ConnectionStatus {
  state: 'checking' | 'online' | 'offline' | string
  httpStatus: number | null
  checkAtMs?: number
  checkedAtMs: number | null
  serverTimeMs?: number | null
  driftMs?: number | null
}

export interface DiskStatus {
  mountPoint: string
  availableBytes: number
  totalBytes: number
  isLow: boolean
  checkedAtMs?: number
}

export interface IdleStatus {
  idleMs: number
  isIdle: boolean
  thresholdMs: number
  checkedAtMs?: number
}

export interface DownloadProgress {
  id: string
  receivedBytes: number
  totalBytes: number | null
  resumedFrom: number
  bytesPerSecond: number
  done: boolean
  // The last report of a download that was cut off and whose part stays for the next attempt.
  kept?: boolean
}

export interface UpdateInfo {
  version: string
  currentVersion?: string
  notes?: string | null
  pubDate?: string | null
  downloadUrl?: string
  target?: string
}

// The one state machine of the program's own update (src/self_install/transitions.h).
export type SelfUpdateState = 'idle' | 'downloading' | 'verifying' | 'ready' | 'starting' | 'started' | 'failed' | 'cancelled'

// The program's own update as "self-update-state" and "self_update_state" carry it.
export interface SelfUpdateRecord {
  state: SelfUpdateState
  version: string | null
  // The checked package once ready.
  package: string | null
  // On Linux, the administrator's command that installs the ready package; null on Windows.
  command: string | null
  // The program's own text when failed or cancelled.
  error: string | null
  kept: boolean
  // The owner chose to install the ready package when quitting (Windows).
  atQuit: boolean
}

export interface AppStatus {
  installed: boolean
  update_available: boolean
  installed_version_number?: string | null
  installed_version_label?: string | null
  installed_version?: string | null
  latest_version_number?: string | null
  latest_version_label?: string | null
  latest_version?: string | null
}

export interface AppSummary {
  id: string
  name: string
  description: string
  status: AppStatus
}

export type InstallKind = 'install' | 'update'

// The one state machine of an install or update (src/install_flow/transitions.h).
export type InstallState =
  | 'idle'
  | 'confirming'
  | 'downloading'
  | 'verifying'
  | 'installerRunning'
  | 'done'
  | 'failed'
  | 'cancelled'

// What the owner is asked before an install or update ("apps_prepare").
export interface InstallPlan {
  id: string
  kind: InstallKind
  name: string
  fromVersion: string | null
  toVersion: string | null
  // The installer's size as its server announces it; null when it does not say quickly.
  sizeBytes: number | null
}

// One application's operation, as "install-state" and "apps_operations" carry it.
export interface OperationRecord {
  id: string
  kind: InstallKind
  state: InstallState
  name: string
  fromVersion: string | null
  toVersion: string | null
  // Read again when the installer has ended ("done").
  installedVersion: string | null
  // Whether that end changed what is installed; null until then.
  updated: boolean | null
  // The command's own text when failed or cancelled.
  error: string | null
  // A cut-off download's part stays, so trying again continues.
  kept: boolean
}

// The tray's Quit while an operation runs: the page asks, then calls "app_quit" or does nothing.
export interface QuitRequest {
  operations: OperationRecord[]
  // The program's own update is downloading or being checked.
  selfUpdate: boolean
}

// The tray's menu and notifications open the window on a view ("/apps", "/start", "/settings"),
// and its "Install…" and "Update…" items also name the app whose question the page asks there.
export interface OpenPageRequest {
  path: string
  confirm: string | null
}

// The owner's choice of the tray's notifications.
export interface NotificationsSetting {
  enabled: boolean
}

// Badge levels per section ('ok', 'warn', 'bad'; 'update' on "apps" while an app update waits); a
// payload may carry only some of the sections.
export type BadgePayload = Partial<Record<string, string | null>>

type NoArgs = Record<never, never>

export interface Commands {
  greet: { args: { name: string }; result: string }
  db_open: { args: NoArgs; result: null }
  db_is_open: { args: NoArgs; result: boolean }
  db_exec: { args: { sql: string }; result: number }
  settings_get: { args: { settKey: SettingKey }; result: string | null }
  settings_set: { args: { settKey: SettingKey; settVal: string }; result: null }
  settings_set_json: { args: { settKey: SettingKey; settVal: unknown }; result: null }
  get_start_with_login: { args: NoArgs; result: boolean }
  set_start_with_login: { args: { enabled: boolean }; result: null }
  get_notifications: { args: NoArgs; result: NotificationsSetting }
  set_notifications: { args: { enabled: boolean }; result: null }
  apps_get_apps_with_status: { args: NoArgs; result: AppSummary[] }
  apps_install: { args: { id: string }; result: null }
  apps_update: { args: { id: string }; result: null }
  apps_prepare: { args: { id: string }; result: InstallPlan }
  apps_cancel: { args: { id: string }; result: null }
  apps_operations: { args: NoArgs; result: OperationRecord[] }
  app_quit: { args: NoArgs; result: null }
  get_connection_status: { args: NoArgs; result: ConnectionStatus }
  get_disk_status: { args: NoArgs; result: DiskStatus | null }
  // The last "update-available" of this run, for a page that was not listening yet.
  get_update_available: { args: NoArgs; result: UpdateInfo | null }
  self_update_download: { args: NoArgs; result: null }
  self_update_cancel: { args: NoArgs; result: null }
  // "Install now" (Windows): the checked installer starts and the program quits.
  self_update_install: { args: NoArgs; result: null }
  self_update_at_quit: { args: { enabled: boolean }; result: null }
  self_update_state: { args: NoArgs; result: SelfUpdateRecord }
}

export interface Events {
  'connection-status': ConnectionStatus
  'disk-space': DiskStatus
  'user-idle': IdleStatus
  'nav-badges': BadgePayload
  'update-available': UpdateInfo
  'self-update-state': SelfUpdateRecord
  'self-update-progress': DownloadProgress
  'download-progress': DownloadProgress
  'install-state': OperationRecord
  'quit-requested': QuitRequest
  'open-page': OpenPageRequest
  'db-opened': null
  'deep-link://new-url': string[]
}

export type CommandName = keyof Commands
export type CommandArgs<C extends CommandName> = Commands[C]['args']
export type CommandResult<C extends CommandName> = Commands[C]['result']
export type EventName = keyof Events

// The settings the page reads and writes; the values are JSON texts.
export const SETTINGS = {
  language: 'ui.language',
  autoStart: 'app.auto_start',
} as const
export type SettingKey = (typeof SETTINGS)[keyof typeof SETTINGS]
