// A stand-in for the shell's injected API: commands answer from a table (a value, a function, or
// a rejection), events can be sent to whatever the page subscribed, and every call is recorded.
import type { EventMessage } from '../bridge'

type Answer = unknown | ((args: Record<string, unknown>) => unknown)

export class Rejection {
  constructor(public readonly reason: unknown) {}
}
export const reject = (reason: unknown) => new Rejection(reason)

export interface FakeBridge {
  calls: string[]
  commands: Map<string, Answer>
  ops: Map<string, Answer>
  listeners: Map<string, Set<(m: EventMessage<unknown>) => void>>
  send(event: string, payload: unknown): void
  listenerCount(event: string): number
  invocations(cmd: string): Record<string, unknown>[]
}

// An unknown name is refused with the program's own words for it.
function settle(table: Map<string, Answer>, name: string, args: Record<string, unknown>, unknown: string) {
  if (!table.has(name)) return Promise.reject(unknown)
  let answer = table.get(name)
  if (typeof answer === 'function') {
    try {
      answer = (answer as (a: Record<string, unknown>) => unknown)(args)
    } catch (err) {
      return Promise.reject(err)
    }
  }
  if (answer instanceof Rejection) return Promise.reject(answer.reason)
  return Promise.resolve(answer)
}

export function installFakeBridge(
  { commands = {}, ops = {}, osType = 'windows' }: { commands?: Record<string, Answer>; ops?: Record<string, Answer>; osType?: string } = {},
): FakeBridge {
  const fake: FakeBridge = {
    calls: [],
    commands: new Map(Object.entries(commands)),
    ops: new Map(Object.entries({ 'app.version': '1.2.3', 'window.setTitle': null, ...ops })),
    listeners: new Map(),
    send(event, payload) {
      for (const handler of Array.from(this.listeners.get(event) ?? [])) handler({ event, payload })
    },
    listenerCount(event) {
      return this.listeners.get(event)?.size ?? 0
    },
    invocations(cmd) {
      return this.calls
        .filter((c) => c.startsWith(`invoke ${cmd} `))
        .map((c) => JSON.parse(c.slice(`invoke ${cmd} `.length)) as Record<string, unknown>)
    },
  }
  window.__QUORVEL__ = {
    invoke: (cmd, args = {}) => {
      fake.calls.push(`invoke ${cmd} ${JSON.stringify(args)}`)
      return settle(fake.commands, cmd, args, `command ${cmd} not found`)
    },
    call: (op, args = {}) => {
      fake.calls.push(`call ${op} ${JSON.stringify(args)}`)
      return settle(fake.ops, op, args, `operation ${op} not allowed`)
    },
    emit: (event) => {
      fake.calls.push(`emit ${event}`)
      return Promise.resolve(null)
    },
    listen: (event, handler) => {
      fake.calls.push(`listen ${event}`)
      if (!fake.listeners.has(event)) fake.listeners.set(event, new Set())
      fake.listeners.get(event)!.add(handler)
      return () => {
        fake.listeners.get(event)?.delete(handler)
      }
    },
    osType,
  }
  return fake
}

export function removeFakeBridge() {
  delete window.__QUORVEL__
}

// A promise whose settling the test decides.
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void
  let rejectWith!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    rejectWith = rej
  })
  return { promise, resolve, reject: rejectWith }
}
