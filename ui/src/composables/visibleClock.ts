// The time now, for views whose texts age (a check's freshness, "Later" until the next day). It
// moves only while the page can be seen: a page hidden in the tray would wake its process for
// nobody. Shown again, it catches up at once, so nothing aged is shown as fresh.
import { onMounted, onUnmounted, ref, type Ref } from 'vue'

export function useVisibleClock(periodMs: number): Ref<number> {
  const now = ref(Date.now())
  let timer: ReturnType<typeof setInterval> | undefined
  function follow() {
    clearInterval(timer)
    timer = undefined
    if (document.visibilityState === 'hidden') return
    now.value = Date.now()
    timer = setInterval(() => (now.value = Date.now()), periodMs)
  }
  onMounted(() => {
    follow()
    document.addEventListener('visibilitychange', follow)
  })
  onUnmounted(() => {
    clearInterval(timer)
    document.removeEventListener('visibilitychange', follow)
  })
  return now
}
