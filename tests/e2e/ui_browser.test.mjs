// The built UI in a real Chromium, served from a local folder, with a stand-in for the program's
// bridge: the visual behaviours jsdom cannot show (background, sidebar widths, QR codes that a
// phone could scan) and a screenshot of every view, kept as test artifacts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { QUORVEL_BIN, waitFor } from './harness.mjs';
import { overflowingTexts, untranslatedTexts } from './screen_check.mjs';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const jsQR = require('jsqr');
const { PNG } = require('pngjs');

const repoRoot = fileURLToPath(new URL('../../', import.meta.url));
const config = JSON.parse(fs.readFileSync(path.join(repoRoot, 'config/defaults.json'), 'utf8'));
const catalogue = (lang) => JSON.parse(fs.readFileSync(path.join(repoRoot, `ui/src/i18n/locales/${lang}.json`), 'utf8'));
// CMake builds the UI next to the program.
const DIST = process.env.QUORVEL_UI_DIST || path.join(path.dirname(QUORVEL_BIN), 'ui-dist');
const ARTIFACTS = process.env.QUORVEL_ARTIFACTS || path.join(path.dirname(QUORVEL_BIN), 'test-artifacts', 'ui');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };

// Serves the built folder as the program's asset origin does: unknown paths get index.html.
function serveDist() {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
    let file = path.join(DIST, rel);
    if (!file.startsWith(DIST) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(DIST, 'index.html');
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The stand-in bridge: commands answer from a table ({ $reject: text } for a failure), every call
// is recorded, and the test can send events with window.__fake.send().
function fakeBridge(answers) {
  const calls = [];
  const listeners = new Map();
  const answer = (table, name, args) => {
    if (!(name in table)) return Promise.reject(`command ${name} not found`);
    const v = table[name];
    if (v && typeof v === 'object' && '$reject' in v) return Promise.reject(v.$reject);
    // An operation that is still running when the test looks.
    if (v && typeof v === 'object' && '$pending' in v) return new Promise(() => {});
    return Promise.resolve(typeof v === 'function' ? v(args) : v);
  };
  const stored = {};
  const names = { zelbopos: 'ZELBO POS', zelbooffice: 'ZELBO Office' };
  const commands = {
    // What an install or update will do, as the program answers before the owner confirms.
    apps_prepare: (a) => ({ id: a.id, kind: a.id === 'zelbopos' ? 'update' : 'install', name: names[a.id] ?? a.id,
      fromVersion: a.id === 'zelbopos' ? 'v2.4.1 (build 318)' : null, toVersion: 'v2.5.0 (build 330)', sizeBytes: 7340032 }),
    apps_cancel: null,
    apps_operations: [],
    ...answers,
    settings_get: (a) => stored[a.settKey] ?? null,
    settings_set: (a) => { stored[a.settKey] = a.settVal; return null; },
  };
  const ops = { 'app.version': '9.9.9', 'window.setTitle': null, 'opener.openUrl': null };
  window.__fake = {
    calls,
    stored,
    send: (event, payload) => (listeners.get(event) ?? new Set()).forEach((h) => h({ event, payload })),
  };
  window.__QUORVEL__ = {
    invoke: (cmd, args = {}) => { calls.push(['invoke', cmd, args]); return answer(commands, cmd, args); },
    call: (op, args = {}) => { calls.push(['call', op, args]); return answer(ops, op, args); },
    emit: (event) => { calls.push(['emit', event]); return Promise.resolve(null); },
    listen: (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    osType: 'windows',
    // The language the program would have chosen; a test sets it before reloading the page.
    language: sessionStorage.getItem('quorvel-test-language') ?? undefined,
  };
}

// Bytes that fit in byte mode at error-correction level Q, versions 1 to 10.
const BYTE_CAPACITY_Q = [11, 20, 32, 46, 60, 74, 86, 108, 130, 151];

const APPS = [
  {
    id: 'zelbopos', name: 'ZELBO POS', description: 'The register.',
    status: { installed: true, update_available: true, installed_version_number: '2.4.1', installed_version_label: '318', latest_version_number: '2.5.0', latest_version_label: '330' },
  },
  { id: 'zelbooffice', name: 'ZELBO Office', description: 'The back office.', status: { installed: false, update_available: false, latest_version: '5.1' } },
];

const ROUTES = [
  { name: 'welcome', hash: '#/', key: 'welcome.heading' },
  { name: 'start', hash: '#/start', key: 'start.heading' },
  { name: 'account', hash: '#/account', key: 'account.heading' },
  { name: 'data', hash: '#/data', key: 'data.heading' },
  { name: 'apps', hash: '#/apps', key: 'apps.heading' },
  { name: 'other', hash: '#/other', key: 'other.heading' },
  { name: 'settings', hash: '#/settings', key: 'settings.heading' },
].map((route) => ({ ...route, heading: catalogue('en')[route.key] }));

describe('UI in Chromium', { timeout: 300000 }, () => {
  let server;
  let browser;
  let page;
  let origin;
  const errors = [];

  before(async () => {
    assert.ok(fs.existsSync(path.join(DIST, 'index.html')), `no built UI in ${DIST}`);
    server = await serveDist();
    origin = `http://127.0.0.1:${server.address().port}`;
    browser = await chromium.launch({
      executablePath: process.env.QUORVEL_CHROMIUM || '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--no-first-run'],
    });
    page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    await page.addInitScript(fakeBridge, {
      apps_get_apps_with_status: APPS,
      apps_install: { $reject: "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server, and a good deal more text than one line can hold" },
      apps_update: { $pending: true },
      get_start_with_login: false,
      get_notifications: { enabled: true },
      set_notifications: null,
      get_connection_status: { state: 'online', httpStatus: 204, checkAtMs: 1, checkedAtMs: 2, serverTimeMs: 3, driftMs: 400000 },
      get_disk_status: { mountPoint: 'C:\\', availableBytes: 3 * 2 ** 30, totalBytes: 1e12, isLow: true, checkedAtMs: 4 },
    });
    await page.goto(`${origin}/`);
    await page.waitForSelector('main.content h1');
    fs.mkdirSync(ARTIFACTS, { recursive: true });
  }, { timeout: 60000 });

  after(async () => {
    await browser?.close();
    await new Promise((r) => (server ? server.close(r) : r()));
  });

  // Goes to a view and waits for its heading (any heading when none is given).
  async function go(hash, heading) {
    await page.evaluate((h) => { window.location.hash = h; }, hash);
    await page.waitForFunction(([h, want]) => window.location.hash === h && (want === null
      ? !!document.querySelector('main.content h1') : document.querySelector('main.content h1')?.textContent === want), [hash, heading]);
  }

  const bgTransform = () => page.$eval('.bg-layer', (el) => getComputedStyle(el).transform);

  // Reloads the page in the language the program would have chosen.
  async function startIn(lang) {
    await page.evaluate((l) => sessionStorage.setItem('quorvel-test-language', l), lang);
    // A query makes it a new load of the page, not a move within it.
    await page.goto(`${origin}/?start=${lang}#/`);
    await page.waitForSelector('main.content h1');
  }

  // Every view, then the states that add texts: the clock and disk warnings, an update running with
  // its progress, a failed install with its details, the QR codes, the compact sidebar with badges,
  // and the connection lost. Calls check(state) at each.
  async function everyViewAndState(lang, check) {
    const texts = lang === 'qps' ? catalogue('en') : catalogue(lang);
    const heading = (route) => (lang === 'qps' ? null : texts[route.key]);
    for (const route of ROUTES) {
      await go(route.hash, heading(route));
      await page.waitForTimeout(500);  // let the background move finish before the picture
      await check(route.name);
    }
    await go('#/apps', null);
    await page.click('article[data-id="zelbopos"] button.action');
    await page.waitForSelector('.dialog button.confirm');
    await check('apps-confirm');
    await page.click('.dialog button.confirm');
    await page.evaluate(() => window.__fake.send('download-progress',
      { id: 'zelbopos', receivedBytes: 3.5 * 2 ** 20, totalBytes: 9 * 2 ** 20, resumedFrom: 0, bytesPerSecond: 250000, done: false }));
    await page.click('article[data-id="zelbooffice"] button.action');
    await page.click('.dialog button.confirm');
    await page.click('article[data-id="zelbooffice"] .failure button.details-toggle');
    await check('apps-during-and-failed');
    // The program's record of the update: its installer runs, then it ends without a new version.
    const record = (over) => ({ id: 'zelbopos', kind: 'update', name: 'ZELBO POS', fromVersion: 'v2.4.1 (build 318)',
      toVersion: 'v2.5.0 (build 330)', installedVersion: null, updated: null, error: null, kept: false, ...over });
    await page.evaluate((r) => window.__fake.send('install-state', r), record({ state: 'installerRunning' }));
    await check('apps-installer-running');
    await page.evaluate((r) => window.__fake.send('install-state', r), record({ state: 'done', installedVersion: 'v2.4.1 (build 318)', updated: false }));
    await page.waitForSelector('article[data-id="zelbopos"] .outcome');
    await check('apps-installer-ended');
    await page.click('button.qr-toggle');
    await page.waitForFunction(() => document.querySelectorAll('.qr-code svg').length === 3);
    await check('apps-qr');
    await page.evaluate(() => window.__fake.send('nav-badges', { start: 'warn', data: 'bad', apps: 'update', settings: 'ok' }));
    await page.evaluate(() => window.__fake.send('connection-status', { state: 'offline', httpStatus: null, checkAtMs: 5, checkedAtMs: Date.now(), serverTimeMs: null, driftMs: null }));
    await go('#/start', null);
    await check('start-offline');
    await page.evaluate(() => window.__fake.send('quit-requested', { operations: [] }));
    await page.waitForSelector('.dialog button.cancel');
    await check('quit-asked');
    await page.click('.dialog button.cancel');
    await page.click('.title-bar .icon-button');
    await waitFor(async () => (await page.$eval('nav.sidebar', (n) => n.getBoundingClientRect().width)) === 50, { what: 'the compact sidebar' });
    await check('compact-sidebar');
    await page.click('.title-bar .icon-button');
  }

  for (const lang of ['en', 'sl', 'sr']) {
    test(`"${lang}": every view and state fits the window, nothing cut; a screenshot of each is kept`, async () => {
      await startIn(lang);
      const problems = [];
      await everyViewAndState(lang, async (state) => {
        await page.screenshot({ path: path.join(ARTIFACTS, `${lang}-${state}.png`) });
        for (const found of await overflowingTexts(page)) problems.push(`${state}: ${found}`);
      });
      assert.deepEqual(problems, []);
      assert.deepEqual(errors, []);
    });
  }

  test('in the pseudo-locale every text and label on screen comes from the catalogue', async () => {
    await startIn('qps');
    const problems = [];
    try {
      await everyViewAndState('qps', async (state) => {
        for (const found of await untranslatedTexts(page)) problems.push(`${state}: ${found}`);
      });
      await page.screenshot({ path: path.join(ARTIFACTS, 'qps-last.png') });
    } finally {
      await startIn('en');
    }
    assert.deepEqual(problems, []);
  });

  test('"/apps" shifts and enlarges the background; "/start" restores it', async () => {
    await go('#/start', 'Start with the Overview');
    await waitFor(async () => (await bgTransform()) === 'none', { what: 'an unmoved background' });
    await go('#/apps', 'Programs & Apps');
    assert.ok(await page.$('.app-shell.bg-shifted'));
    await waitFor(async () => (await bgTransform()) === 'matrix(1.5, 0, 0, 1.5, 100, 100)',
      { what: 'the shifted background', timeout: 5000 });
    await go('#/start', 'Start with the Overview');
    assert.ok(await page.$('.app-shell.bg-default'));
    await waitFor(async () => ['none', 'matrix(1, 0, 0, 1, 0, 0)'].includes(await bgTransform()),
      { what: 'the background back in place', timeout: 5000 });
    assert.equal(await page.$eval('.bg-layer', (el) => getComputedStyle(el).opacity), '0.7');
  });

  test("the first screen's drawings come from the page's own symbols and are drawn", async () => {
    await page.goto(`${origin}/#/`);
    await page.waitForSelector('main.content h1');
    const uses = await page.$$eval('use', (all) => all.map((u) => {
      const box = u.closest('svg').getBoundingClientRect();
      return { href: u.getAttribute('href'), found: !!document.querySelector(u.getAttribute('href')), width: box.width, height: box.height };
    }));
    assert.deepEqual(uses.map((u) => [u.href, u.found]), [['#drawing-background', true], ['#drawing-zelbo-logo', true]]);
    for (const u of uses) assert.ok(u.width > 0 && u.height > 0, `${u.href} is drawn ${u.width} x ${u.height}`);
  });

  test('the compact sidebar is 50 px wide with corner badges only', async () => {
    await page.evaluate(() => window.__fake.send('nav-badges', { start: 'warn', account: null, data: null, apps: null, other: null, settings: null }));
    const width = () => page.$eval('nav.sidebar', (n) => n.getBoundingClientRect().width);
    await waitFor(async () => (await width()) === 210, { what: 'a 210 px sidebar' });
    assert.equal(await page.locator('.badge.pill').count(), 1);
    const pill = await page.$eval('.badge.pill', (b) => { const r = b.getBoundingClientRect(); return [r.width, r.height, getComputedStyle(b).backgroundColor]; });
    assert.deepEqual(pill, [22, 18, 'rgb(255, 204, 0)']);

    await page.click('button[title="Toggle sidebar"]');
    await waitFor(async () => (await width()) === 50, { what: 'a 50 px sidebar' });
    assert.equal(await page.locator('.badge.pill').count(), 0);
    assert.equal(await page.locator('.badge.corner').count(), 1);
    assert.equal(await page.locator('nav.sidebar .label').count(), 0);
    await page.screenshot({ path: path.join(ARTIFACTS, 'compact-sidebar.png') });

    await page.focus('button[title="Toggle sidebar"]');
    await page.keyboard.press('Space');
    await waitFor(async () => (await width()) === 210, { what: 'the sidebar back at 210 px' });
  });

  test('the QR toggle shows three codes that decode to the configured store links', async () => {
    await go('#/apps', 'Programs & Apps');
    await page.click('button.qr-toggle');
    await page.waitForFunction(() => document.querySelectorAll('.qr-code svg').length === 3);
    const boxes = await page.$$('.qr-code');
    const decoded = [];
    for (const box of boxes) {
      await box.scrollIntoViewIfNeeded();
      const size = await box.evaluate((el) => [el.getBoundingClientRect().width, el.getBoundingClientRect().height]);
      assert.deepEqual(size, [140, 140], '128 px code plus a 6 px border on each side');
      const png = PNG.sync.read(await box.screenshot());
      const code = jsQR(new Uint8ClampedArray(png.data), png.width, png.height);
      assert.ok(code, 'a code could not be read');
      assert.ok(code.chunks.every((c) => c.type === 'byte'), JSON.stringify(code.chunks.map((c) => c.type)));
      // Level Q makes the smallest fitting version predictable; a lower level would fit a smaller one.
      const length = Buffer.byteLength(code.data);
      assert.equal(code.version, BYTE_CAPACITY_Q.findIndex((cap) => cap >= length) + 1, `${length} bytes`);
      decoded.push(code.data);
    }
    assert.deepEqual(decoded, [config.store_google_play, config.store_app_store, config.store_app_gallery]);
    await page.screenshot({ path: path.join(ARTIFACTS, 'apps-qr.png'), fullPage: true });
    await page.click('button.qr-toggle');
    assert.equal(await page.locator('.qr-code').count(), 0);
  });

  test('a long failure on a card wraps, nothing is cut and nothing spills sideways; its details open in place', async () => {
    await go('#/apps', 'Programs & Apps');
    await page.click('article[data-id="zelbooffice"] button.action');
    await page.click('.dialog button.confirm');
    const notice = 'article[data-id="zelbooffice"] .failure';
    await page.waitForSelector(notice);
    await page.click(`${notice} button.details-toggle`);
    const technical = await page.textContent(`${notice} .failure-technical`);
    assert.match(technical, /a good deal more text than one line can hold$/);
    assert.deepEqual(await overflowingTexts(page), []);
    await page.screenshot({ path: path.join(ARTIFACTS, 'apps-failure.png') });
    await page.goto(`${origin}/?after=failure#/`);
    await page.waitForSelector('main.content h1');
  });

  test('Tab reaches every control of the frame and the apps view, each with a visible focus ring', async () => {
    await go('#/apps', 'Programs & Apps');
    await page.evaluate(() => document.activeElement?.blur());
    const seen = [];
    for (let i = 0; i < 25; i++) {
      await page.keyboard.press('Tab');
      const focused = await page.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return null;  // focus has left the page for a moment
        return {
          name: (el.getAttribute('title') || el.textContent || '').trim(),
          href: el.getAttribute('href'),
          outline: getComputedStyle(el).outlineStyle,
        };
      });
      if (focused) seen.push(focused);
    }
    const names = seen.map((f) => f.name);
    for (const expected of ['Toggle sidebar', 'Open log file', 'zelbo-pos.com', 'zelbo.si', 'quorvel.com',
      'Update', 'Install', 'Show how to install on your phone']) {
      assert.ok(names.includes(expected), `${expected} not reached: ${JSON.stringify(names)}`);
    }
    for (const href of ['#/start', '#/account', '#/data', '#/apps', '#/other', '#/settings']) {
      assert.ok(seen.some((f) => f.href === href), `${href} not reached`);
    }
    assert.deepEqual(seen.filter((f) => f.outline === 'none'), []);
  });

  // The event comes while another view is shown, so the apps view's chunk is fetched and its list
  // read before the question can be asked.
  test('the tray\'s "Update…" opens the apps view with the update\'s question; an update badge is blue', async () => {
    await page.goto(`${origin}/?tray=update#/settings`);
    await page.waitForSelector('main.content h1');
    await page.evaluate(() => window.__fake.send('nav-badges', { apps: 'update' }));
    await page.evaluate(() => window.__fake.send('open-page', { path: '/apps', confirm: 'zelbopos' }));
    await page.waitForSelector('.dialog button.confirm');
    assert.equal(await page.evaluate(() => window.location.hash), '#/apps');
    assert.equal(await page.textContent('.dialog h2'), 'Update ZELBO POS?');
    const badge = await page.$eval('a.nav-link[href="#/apps"] .badge', (b) => [b.textContent, b.title, getComputedStyle(b).backgroundColor]);
    assert.deepEqual(badge, ['↑', 'Update waiting', 'rgb(124, 196, 255)']);
    await page.screenshot({ path: path.join(ARTIFACTS, 'apps-asked-by-tray.png') });
    await page.click('.dialog button.cancel');
    assert.equal(await page.locator('.dialog').count(), 0);
  });

  test('choosing a language switches the sidebar at once and stores the choice', async () => {
    await go('#/settings', 'Settings & Preferences');
    await page.waitForFunction(() => !document.querySelector('#language-select').disabled);
    const subtitle = () => page.textContent('a.nav-link[href="#/apps"] .subtitle');
    assert.equal(await subtitle(), 'Install & update');
    await page.selectOption('#language-select', 'sl');
    await waitFor(async () => (await subtitle()) === 'Namestitev in posodobitve', { what: 'the Slovenian subtitle' });
    await page.selectOption('#language-select', 'sr');
    await waitFor(async () => (await subtitle()) === 'Instalacija i ažuriranje', { what: 'the Serbian subtitle' });
    assert.equal(await page.evaluate(() => window.__fake.stored['ui.language']), '"sr"');
    await page.screenshot({ path: path.join(ARTIFACTS, 'settings-sr.png') });
    await page.selectOption('#language-select', 'en');
  });
});
