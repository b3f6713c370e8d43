// The tray opens the window on a view ("open-page"), and its "Install…" and "Update…" items open
// the apps view with that app's question asked. The request can come before the apps view is shown
// or before it has read its list, so the app waits here until the view takes it.
import { readonly, ref } from 'vue'
import type { Router } from 'vue-router'
import type { OpenPageRequest } from '../bridge'
import { createFeed, type Feed } from '../composables/feed'

// The view that asks an app's Install or Update question.
const APPS_PATH = '/apps'

export function createPageRequests() {
  const pendingConfirm = ref<string | null>(null)

  // Only a path the page has a view for is followed: any other would leave the frame empty.
  function open(router: Router, request: OpenPageRequest | null | undefined) {
    const path = request?.path
    if (typeof path !== 'string' || !router.getRoutes().some((route) => route.path === path)) return
    const confirm = request?.confirm
    // A question belongs to the apps view, and a newer request replaces one not asked yet.
    pendingConfirm.value = path === APPS_PATH && typeof confirm === 'string' && confirm !== '' ? confirm : null
    router.push(path).catch((err) => console.warn(`The view ${path} was not opened:`, err))
  }

  return {
    pendingConfirm: readonly(pendingConfirm),
    // Follows the requests with this router for as long as the feed is held.
    feedFor: (router: Router): Feed => createFeed({ event: 'open-page', onEvent: (request) => open(router, request) }),
    // The apps view takes the app once its cards are read: once, whatever it then does with it.
    takeConfirm() {
      const id = pendingConfirm.value
      pendingConfirm.value = null
      return id
    },
    // When the owner leaves the apps view first, the question is dropped rather than sprung on a
    // later visit.
    drop() {
      pendingConfirm.value = null
    },
  }
}

export const pageRequests = createPageRequests()
