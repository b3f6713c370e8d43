/// <reference types="vite/client" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

// The addresses the page shows, from the program's configuration file (vite.config.ts).
declare module 'virtual:quorvel-config' {
  const config: {
    website_company: string
    website_company_alt: string
    website_product: string
    store_google_play: string
    store_app_store: string
    store_app_gallery: string
  }
  export default config
}

// English with every text wrapped and accented, made at build time (vite.config.ts).
declare module 'virtual:pseudo-locale' {
  const texts: Record<string, string>
  export default texts
}
