import { listen } from './bridge'

// F12, Ctrl+Shift+I and Meta+Alt+I open the developer tools in the page engine.
export function isDevToolsKey(e: KeyboardEvent): boolean {
  if (e.key === 'F12') return true
  const isI = e.key.toLowerCase() === 'i'
  return isI && ((e.ctrlKey && e.shiftKey) || (e.metaKey && e.altKey))
}

export function installPageGuards(target: Window) {
  target.addEventListener('contextmenu', (e) => e.preventDefault(), { capture: true })
  target.addEventListener(
    'keydown',
    (e) => {
      if (!isDevToolsKey(e)) return
      e.preventDefault()
      e.stopPropagation()
    },
    { capture: true },
  )
}

// Deep links change nothing in the page; they are only written down for whoever reads the console.
// The program keeps the link it was started with to itself (the bridge refuses to hand it out, and
// asking wrote a warning at every start); the page hears the ones that come later.
export async function logDeepLinks() {
  try {
    await listen('deep-link://new-url', ({ payload }) => console.log('Deep link:', payload))
  } catch (err) {
    console.warn('Deep link init failed:', err)
  }
}
