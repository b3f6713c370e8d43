import { createMemoryHistory } from 'vue-router'
import { createAppRouter } from '../router'

// The plugins a component of the frame needs, with the route history kept in memory.
export async function framePlugins(path = '/') {
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  await router.isReady()
  return { router, plugins: [router] }
}
