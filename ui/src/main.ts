import { createApp } from 'vue'
import App from './App.vue'
import { createAppRouter } from './router'
import { applyLanguage, initialLanguage } from './i18n'
import { installPageGuards, logDeepLinks } from './pageGuards'
import './styles.css'

installPageGuards(window)
void logDeepLinks()

// The first paint is already in the owner's language: the page mounts once its texts are here.
void applyLanguage(initialLanguage())
  .catch((err) => console.warn('The interface language could not be loaded:', err))
  .finally(() => createApp(App).use(createAppRouter()).mount('#app'))
