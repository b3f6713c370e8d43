// One visit of the apps page, for bench/soak.sh: attaches to the program's page over the DevTools
// protocol, opens "#/apps" (which fetches the release manifest of every installed app), stays
// there, goes back to "#/" and lets go of the page again. The window stays hidden throughout.
//
// usage: node apps_visit.mjs DEVTOOLS_PORT STAY_SECONDS
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const [port, stay] = process.argv.slice(2).map(Number);
if (!port || !(stay >= 0)) {
  console.error('usage: node apps_visit.mjs DEVTOOLS_PORT STAY_SECONDS');
  process.exit(2);
}

const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true, timeout: 15000 });
try {
  const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith('app://'));
  if (!page) throw new Error('no page of the program found');
  await page.evaluate(() => { window.location.hash = '#/apps'; });
  await new Promise((resolve) => setTimeout(resolve, stay * 1000));
  await page.evaluate(() => { window.location.hash = '#/'; });
} finally {
  // Closing a browser reached over CDP only drops the connection; the program keeps running.
  await browser.close();
}
