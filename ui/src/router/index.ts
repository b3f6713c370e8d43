import { createRouter, createWebHashHistory, type RouterHistory, type RouteRecordRaw } from 'vue-router'
import Welcome from '../views/Welcome.vue'

export type Background = 'default' | 'shifted'

declare module 'vue-router' {
  interface RouteMeta {
    background?: Background
  }
}

// No catch-all: an unknown path keeps the frame and leaves the content empty.
// The page opens on "/", so only its view is part of the first screen; every other view is its own
// chunk, fetched the first time its route is visited.
export const routes: RouteRecordRaw[] = [
  { path: '/', component: Welcome, meta: { background: 'default' } },
  { path: '/start', component: () => import('../views/Start.vue'), meta: { background: 'default' } },
  { path: '/account', component: () => import('../views/KeyAccount.vue'), meta: { background: 'shifted' } },
  { path: '/data', component: () => import('../views/YourData.vue'), meta: { background: 'shifted' } },
  { path: '/apps', component: () => import('../views/ProgramsApps.vue'), meta: { background: 'shifted' } },
  { path: '/other', component: () => import('../views/OtherStuff.vue'), meta: { background: 'shifted' } },
  { path: '/settings', component: () => import('../views/Settings.vue'), meta: { background: 'default' } },
]

export function createAppRouter(history: RouterHistory = createWebHashHistory()) {
  return createRouter({ history, routes })
}
