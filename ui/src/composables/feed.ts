// One value the program pushes as events and the page may also ask for: several components use
// it at once, so the subscription lives from the first start to the last stop. A feed listens
// before it asks, so that no event can fall between the answer and the subscription.
import { onMounted, onUnmounted } from 'vue'
import { invoke, listen, type CommandResult, type EventName, type Events, type NoArgCommand, type Unlisten } from '../bridge'

export interface FeedSpec<E extends EventName, C extends NoArgCommand> {
  event: E
  onEvent(payload: Events[E]): void
  // The command that gives the current value, asked once the subscription stands.
  ask?: { command: C; onAnswer(answer: CommandResult<C>): void }
}

export interface Feed {
  start(): Promise<void>
  stop(): void
  // Asks again; a failed question keeps what the feed had.
  refresh(): Promise<void>
}

export function createFeed<E extends EventName, C extends NoArgCommand = never>(spec: FeedSpec<E, C>): Feed {
  let users = 0
  let unlisten: Unlisten | null = null
  // Counts subscriptions, so that one that resolves after a stop (or a stop and a new start)
  // knows it is stale.
  let generation = 0

  async function refresh() {
    if (!spec.ask) return
    try {
      const ask = invoke as (command: C) => Promise<CommandResult<C>>
      spec.ask.onAnswer(await ask(spec.ask.command))
    } catch {
      // Keep what we had; the next event brings the value.
    }
  }

  async function start() {
    users += 1
    if (users > 1) return
    const mine = ++generation
    const off = await listen(spec.event, ({ payload }) => spec.onEvent(payload))
    if (mine !== generation) {
      off()
      return
    }
    unlisten = off
    await refresh()
  }

  function stop() {
    if (users === 0) return
    users -= 1
    if (users > 0) return
    generation += 1
    unlisten?.()
    unlisten = null
  }

  return { start, stop, refresh }
}

// A component that shows feeds holds them while it is mounted.
export function useFeeds(...feeds: Feed[]) {
  onMounted(() => {
    for (const feed of feeds) void feed.start()
  })
  onUnmounted(() => {
    for (const feed of feeds) feed.stop()
  })
}
