// The page's only way to the program: commands, events and the few shell services the page
// may use. The shell injects window.__QUORVEL__ before the page's scripts run. Names, arguments
// and results are typed by ./contract.
import type { CommandArgs, CommandName, CommandResult, EventName, Events } from './contract'

export * from './contract'

export type Unlisten = () => void
export interface EventMessage<T> {
  event: string
  payload: T
}

interface ShellApi {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  call(op: string, args?: Record<string, unknown>): Promise<unknown>
  emit(event: string, payload?: unknown): Promise<unknown>
  listen(event: string, handler: (message: EventMessage<unknown>) => void): Unlisten
  osType: string
  // The interface language the program chose before the page loaded.
  language?: string
}

declare global {
  interface Window {
    __QUORVEL__?: ShellApi
  }
}

function shell(): ShellApi {
  const api = window.__QUORVEL__
  if (!api) throw new Error('Quorvel bridge is not available')
  return api
}

// A command without arguments is called without any; one with arguments needs all of them.
type ArgsOf<C extends CommandName> = keyof CommandArgs<C> extends never ? [] : [CommandArgs<C>]

// The commands that take no arguments: what a feed may ask.
export type NoArgCommand = { [C in CommandName]: keyof CommandArgs<C> extends never ? C : never }[CommandName]

export function invoke<C extends CommandName>(cmd: C, ...args: ArgsOf<C>): Promise<CommandResult<C>> {
  return shell().invoke(cmd, args[0] ?? {}) as Promise<CommandResult<C>>
}

export async function listen<E extends EventName>(event: E, handler: (message: EventMessage<Events[E]>) => void): Promise<Unlisten> {
  return shell().listen(event, handler as (message: EventMessage<unknown>) => void)
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await shell().emit(event, payload)
}

export function appVersion(): Promise<string> {
  return shell().call('app.version') as Promise<string>
}

export async function setWindowTitle(title: string): Promise<void> {
  await shell().call('window.setTitle', { title })
}

export async function openUrl(url: string): Promise<void> {
  await shell().call('opener.openUrl', { url })
}

export async function openPath(path: string): Promise<void> {
  await shell().call('opener.openPath', { path })
}

export function appDataDir(): Promise<string> {
  return shell().call('path.appDataDir') as Promise<string>
}

export function join(...parts: string[]): Promise<string> {
  return shell().call('path.join', { parts }) as Promise<string>
}

export function osType(): string {
  return shell().osType
}

