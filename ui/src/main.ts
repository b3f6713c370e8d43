import { createApp } from 'vue'
import App from './App.vue'
import { createAppRouter } from './router'
import { i18n } from './i18n'
import { installPageGuards, logDeepLinks } from './pageGuards'
import './styles.css'

installPageGuards(window)
void logDeepLinks()

createApp(App).use(createAppRouter()).use(i18n).mount('#app')
