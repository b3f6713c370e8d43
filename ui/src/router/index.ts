import { createRouter, createWebHashHistory, type RouterHistory, type RouteRecordRaw } from 'vue-router'
import Welcome from '../views/Welcome.vue'
import Start from '../views/Start.vue'
import KeyAccount from '../views/KeyAccount.vue'
import YourData from '../views/YourData.vue'
import ProgramsApps from '../views/ProgramsApps.vue'
import OtherStuff from '../views/OtherStuff.vue'
import Settings from '../views/Settings.vue'

export type Background = 'default' | 'shifted'

declare module 'vue-router' {
  interface RouteMeta {
    background?: Background
  }
}

// No catch-all: an unknown path keeps the frame and leaves the content empty.
export const routes: RouteRecordRaw[] = [
  { path: '/', component: Welcome, meta: { background: 'default' } },
  { path: '/start', component: Start, meta: { background: 'default' } },
  { path: '/account', component: KeyAccount, meta: { background: 'shifted' } },
  { path: '/data', component: YourData, meta: { background: 'shifted' } },
  { path: '/apps', component: ProgramsApps, meta: { background: 'shifted' } },
  { path: '/other', component: OtherStuff, meta: { background: 'shifted' } },
  { path: '/settings', component: Settings, meta: { background: 'default' } },
]

export function createAppRouter(history: RouterHistory = createWebHashHistory()) {
  return createRouter({ history, routes })
}
