// The UI inside the real program: every view renders in the page engine, the page-wide guards
// hold, and the views talk to whichever backend commands this build answers.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';

import { shippedProbe, startHttpsServer } from '../support/https_server.mjs';
import { handOver, launchApp, waitFor } from './harness.mjs';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const jsQR = require('jsqr');
const { PNG } = require('pngjs');
const config = JSON.parse(fs.readFileSync(new URL('../../config/defaults.json', import.meta.url), 'utf8'));

const ROUTES = [
  { hash: '#/', heading: 'Welcome to your Quorvel' },
  { hash: '#/start', heading: 'Start with the Overview' },
  { hash: '#/account', heading: 'Key Account' },
  { hash: '#/data', heading: 'Your Data' },
  { hash: '#/apps', heading: 'Programs & Apps' },
  { hash: '#/other', heading: 'Other stuff' },
  { hash: '#/settings', heading: 'Settings & Preferences' },
];

// Runs one command in the page and reports how it settled (the shell rejects with plain strings).
function invoke(page, cmd, args = {}) {
  return page.evaluate(async ([c, a]) => {
    try {
      return { ok: true, value: await window.__QUORVEL__.invoke(c, a) };
    } catch (err) {
      return { ok: false, error: err };
    }
  }, [cmd, args]);
}


async function go(page, hash, heading) {
  await page.evaluate((h) => { window.location.hash = h; }, hash);
  await page.waitForFunction((h) => document.querySelector('main.content h1')?.textContent === h, heading, { timeout: 10000 });
}

// A probe endpoint whose status the test decides: the HTTPS test server, which sends its own
// clock in the Date header; a 200 comes with the headers and body of the delivered probe's real
// host (tests/support/probe_answers.json).
async function probeServer() {
  const shipped = shippedProbe();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-probe-'));
  const server = await startHttpsServer(dir);
  handOver(dir);
  const answer = (status) => server.routes({
    [shipped.path]: status === 200 ? { ...shipped.route, date_offset_s: 0 } : { status, date_offset_s: 0 },
  });
  answer(200);
  return {
    url: server.url(shipped.path),
    caFile: server.caFile,
    answer,
    close: async () => {
      await server.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

describe('UI views in the program', { timeout: 180000 }, () => {
  let app;
  let page;
  let probe;
  const consoleLines = [];

  before(async () => {
    probe = await probeServer();
    app = await launchApp({ config: { probe_url: probe.url, tls_extra_ca_file: probe.caFile } });
    page = app.page;
    page.on('console', (m) => consoleLines.push({ type: m.type(), text: m.text() }));
    page.on('pageerror', (e) => consoleLines.push({ type: 'pageerror', text: e.message }));
    // Load the page once more so that its start-up is seen from the first line.
    await page.reload();
    await app.waitForWindowViewable();
    await page.waitForSelector('main.content h1', { timeout: 10000 });
  }, { timeout: 90000 });

  after(async () => {
    await app?.stop();
    await probe?.close();
  }, { timeout: 30000 });

  test('every route renders without a console error', async () => {
    for (const route of ROUTES) await go(page, route.hash, route.heading);
    await go(page, '#/', 'Welcome to your Quorvel');
    const errors = consoleLines.filter((l) => l.type === 'error' || l.type === 'pageerror');
    assert.deepEqual(errors, []);
  });

  test('a clean start logs no warning in the page, the refused deep-link query included', () => {
    // The routes above have all rendered by now, so the page has long started.
    assert.deepEqual(consoleLines.filter((l) => l.type === 'warning' || l.type === 'error'), []);
  });

  test('the page blocks its context menu and the developer-tool keys', async () => {
    const prevented = await page.evaluate(() => {
      const fire = (event) => { document.body.dispatchEvent(event); return event.defaultPrevented; };
      const key = (init) => fire(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
      return {
        contextmenu: fire(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })),
        f12: key({ key: 'F12' }),
        ctrlShiftI: key({ key: 'I', ctrlKey: true, shiftKey: true }),
        metaAltI: key({ key: 'i', metaKey: true, altKey: true }),
        plainI: key({ key: 'i' }),
      };
    });
    assert.deepEqual(prevented, { contextmenu: true, f12: true, ctrlShiftI: true, metaAltI: true, plainI: false });
  });

  test('keyboard alone reaches the sidebar and opens a view', async () => {
    await go(page, '#/', 'Welcome to your Quorvel');
    await page.focus('a.nav-link[href="#/settings"]');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('main.content h1')?.textContent === 'Settings & Preferences',
      null, { timeout: 5000 });
    await go(page, '#/', 'Welcome to your Quorvel');
  });

  test('the status bar follows the connection monitor, also after the overview has closed', async () => {
    // The monitor checks every 5 seconds.
    const heard = await page.evaluate(() => new Promise((resolve) => {
      const off = window.__QUORVEL__.listen('connection-status', () => { off(); resolve(true); });
      setTimeout(() => { off(); resolve(false); }, 12000);
    }));
    assert.ok(heard, 'no "connection-status" event in 12 s');
    const connText = () => page.textContent('.status-bar .conn-text');
    probe.answer(200);
    await waitFor(async () => (await connText()) === 'Online', { timeout: 30000, what: 'the status bar to read Online' });
    await go(page, '#/start', 'Start with the Overview');
    // The probe answers with this machine's own clock, so the drift is negligible.
    await page.waitForSelector('.verdict.clock[data-verdict="ok"]', { timeout: 10000 });
    assert.match(await page.textContent('.verdict.clock'), /^✓ Date and time are correct \(time drift is negligible\)\.Last checked \d\d:\d\d$/);
    await go(page, '#/apps', 'Programs & Apps');
    probe.answer(503);
    await waitFor(async () => (await connText()) === 'Offline', { timeout: 30000, what: 'the status bar to read Offline' });
    assert.deepEqual(await page.$eval('.status-bar .dot', (d) => [...d.classList]), ['dot', 'offline']);
  });

  test('the apps view shows one card per app the backend lists', async () => {
    const listed = await invoke(page, 'apps_get_apps_with_status');
    await go(page, '#/apps', 'Programs & Apps');
    if (listed.ok) {
      const ids = listed.value.map((c) => c.id);
      await waitFor(async () => (await page.$$eval('article[data-id]', (a) => a.map((e) => e.dataset.id))).join() === ids.join(),
        { timeout: 10000, what: `cards ${ids.join(', ')}` });
    } else {
      await page.waitForSelector('.list-failure', { timeout: 30000 });
    }
    assert.equal(await page.textContent('.mobile .card-title'), 'ZELBO Mobile');
  });

  test("a failing install or update says so in words on its card, with the backend's message under Details, and ends the busy phase", async (t) => {
    const listed = await invoke(page, 'apps_get_apps_with_status');
    assert.ok(listed.ok, String(listed.error));
    const target = listed.value.find((c) => !c.status.installed || c.status.update_available);
    if (!target) {
      t.skip('every app is installed and up to date on this machine');
      return;
    }
    await go(page, '#/apps', 'Programs & Apps');
    const card = `article[data-id="${target.id}"]`;
    await page.waitForSelector(`${card} button.action:not([disabled])`, { timeout: 10000 });
    await page.click(`${card} button.action`);
    await page.click('.dialog button.confirm');
    // Every address points at a closed local port, so the manifest cannot be fetched.
    const notice = await page.waitForSelector(`${card} .failure`, { timeout: 30000 });
    assert.equal(await notice.getAttribute('data-kind'), 'network');
    await page.click(`${card} .failure button.details-toggle`);
    const hint = await page.waitForSelector(`${card} .failure-technical`);
    const command = target.status.installed ? 'apps_update' : 'apps_install';
    const direct = await invoke(page, command, { id: target.id });
    assert.equal(direct.ok, false);
    // The same message, except for the client's own timing ("after 3 ms"), which differs between two tries.
    const untimed = (text) => String(text).replace(/ after \d+ ms/g, ' after N ms');
    assert.equal(untimed(await hint.textContent()), untimed(direct.error));
    // Never "ready" over a failure the card still shows.
    const failed = target.status.installed ? 'was not updated' : 'was not installed';
    assert.equal(await page.textContent('.status-bar .message'), `${target.name} ${failed}. See Programs & Apps.`);
    assert.equal(await page.locator('.status-bar .track').count(), 0);
    assert.equal(await page.isEnabled(`${card} button.action`), true);
  });

  test('the overview shows the volume the disk monitor reports', async () => {
    const status = await invoke(page, 'get_disk_status');
    assert.ok(status.ok, String(status.error));
    await go(page, '#/start', 'Start with the Overview');
    if (status.value?.totalBytes) {
      await page.waitForFunction((m) => document.querySelector('.verdict.disk')?.textContent.includes(`"${m}"`),
        status.value.mountPoint, { timeout: 10000 });
    } else {
      // Nothing measured is never shown as healthy.
      await page.waitForSelector('.verdict.disk[data-verdict="unknown"]', { timeout: 10000 });
    }
  });

  test('the page engine draws QR codes that decode to the configured store links', async () => {
    await go(page, '#/apps', 'Programs & Apps');
    await page.click('button.qr-toggle');
    await page.waitForFunction(() => document.querySelectorAll('.qr-code svg').length === 3, null, { timeout: 10000 });
    const decoded = [];
    for (const box of await page.$$('.qr-code')) {
      await box.scrollIntoViewIfNeeded();
      const png = PNG.sync.read(await box.screenshot());
      decoded.push(jsQR(new Uint8ClampedArray(png.data), png.width, png.height)?.data ?? null);
    }
    assert.deepEqual(decoded, [config.store_google_play, config.store_app_store, config.store_app_gallery]);
    await page.click('button.qr-toggle');
  });

  test('the settings view stores its choices through the backend, or shows why not', async () => {
    await go(page, '#/settings', 'Settings & Preferences');
    await page.waitForFunction(() => !document.querySelector('#language-select')?.disabled, null, { timeout: 10000 });
    await page.selectOption('#language-select', 'sl');
    await page.waitForFunction(() => !document.querySelector('#language-select')?.disabled, null, { timeout: 10000 });
    const stored = await invoke(page, 'settings_get', { settKey: 'ui.language' });
    const error = await page.$eval('.settings', (s) => s.querySelector('.error')?.dataset.kind ?? null);
    const subtitle = () => page.textContent('a.nav-link[href="#/start"] .subtitle');
    if (stored.ok && stored.value === '"sl"') {
      assert.equal(error, null);
      // A stored choice applies to the sidebar at once.
      assert.equal(await subtitle(), 'Pregled');
    } else {
      // The database is not open in this run: the view must say so, with the backend's own words
      // under Details, and the page keeps its language.
      const direct = await invoke(page, 'settings_set', { settKey: 'ui.language', settVal: '"sl"' });
      assert.equal(direct.ok, false);
      assert.equal(error, 'storage');
      await page.click('.settings .error button.details-toggle');
      assert.equal(await page.textContent('.settings .failure-technical'), direct.error);
      assert.equal(await subtitle(), 'Overview');
    }
    await page.selectOption('#language-select', 'en');
    await go(page, '#/', 'Welcome to your Quorvel');
  });

  test('the start-with-login box changes the registration through the backend', async () => {
    const before = await invoke(page, 'get_start_with_login');
    await go(page, '#/settings', 'Settings & Preferences');
    const box = 'input[type="checkbox"]';
    await page.waitForFunction((b) => !document.querySelector(b)?.disabled, box, { timeout: 10000 });
    const wanted = !(await page.isChecked(box));
    await page.focus(box);
    await page.keyboard.press('Space');
    await page.waitForFunction((b) => !document.querySelector(b)?.disabled, box, { timeout: 10000 });
    // The registration follows the box even when storing the choice fails afterwards.
    assert.deepEqual(await invoke(page, 'get_start_with_login'), { ok: true, value: wanted });
    assert.equal(await page.isChecked(box), wanted);
    await page.keyboard.press('Space');
    await page.waitForFunction((b) => !document.querySelector(b)?.disabled, box, { timeout: 10000 });
    assert.deepEqual(await invoke(page, 'get_start_with_login'), { ok: true, value: !wanted });
  });

  test('the apps view and the QR encoder are fetched from the program only when first needed', async () => {
    const fetched = [];
    const record = (request) => { if (request.url().endsWith('.js')) fetched.push(new URL(request.url()).pathname); };
    page.on('request', record);
    try {
      // A fresh page on the first screen, so that nothing an earlier test opened has been fetched.
      await go(page, '#/', 'Welcome to your Quorvel');
      await page.reload();
      await page.waitForFunction(() => document.querySelector('main.content h1')?.textContent === 'Welcome to your Quorvel',
        null, { timeout: 10000 });
      const firstScreen = fetched.splice(0);
      assert.ok(firstScreen.length > 0, 'no script request seen at start');

      await go(page, '#/apps', 'Programs & Apps');
      const forApps = fetched.splice(0);
      assert.notDeepEqual(forApps, [], 'the apps view came with the first screen');

      await page.click('button.qr-toggle');
      await page.waitForFunction(() => document.querySelectorAll('.qr-code svg').length === 3, null, { timeout: 10000 });
      assert.notDeepEqual(fetched, [], 'the QR encoder came before the codes were shown');
      await page.click('button.qr-toggle');
      await go(page, '#/', 'Welcome to your Quorvel');
    } finally {
      page.off('request', record);
    }
  });
});
