// The real program as a shop owner meets it, in each language it speaks: started with the system's
// language (LANG), against the HTTPS test server as the distribution server and the connection
// probe, with ZELBO POS installed in a private Wine prefix and a newer build offered. Every view,
// then online and offline, a failed update with its details, and the update running again: at each
// a screenshot is kept, no text may be cut or reach outside the window, and in the pseudo-locale
// every text and label on screen must come from the catalogue.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { shippedProbe, startHttpsServer } from '../support/https_server.mjs';
import { installedPos } from './wine_prefix.mjs';
import { ARTIFACTS_ROOT, handOver, launchApp, waitFor } from './harness.mjs';
import { overflowingTexts, untranslatedTexts } from './screen_check.mjs';

const repoRoot = fileURLToPath(new URL('../../', import.meta.url));
const catalogue = (lang) => JSON.parse(fs.readFileSync(path.join(repoRoot, `ui/src/i18n/locales/${lang}.json`), 'utf8'));
const ARTIFACTS = path.join(ARTIFACTS_ROOT, 'owner');

const LANGUAGES = [
  { lang: 'en', env: 'en_GB.UTF-8' },
  { lang: 'sl', env: 'sl_SI.UTF-8' },
  { lang: 'sr', env: 'sr_RS.UTF-8@latin' },
  { lang: 'qps', env: 'qps_PLOC.UTF-8' },
];
const VIEWS = ['#/', '#/start', '#/account', '#/data', '#/apps', '#/other', '#/settings'];
const INSTALLER_BYTES = 4000;


describe('the owner\'s views in each language, in the real program', { timeout: 600000 }, () => {
  let work;
  let server;
  const probe = shippedProbe();

  // What the server answers: the probe online or not, and how the installer's download goes.
  // A reset throws away what the client has not read yet; sent slowly, the quarter arrives first.
  function answer({ online = true, installer = { cut_after: INSTALLER_BYTES / 4, rate_bps: 4000 } } = {}) {
    server.routes({
      [probe.path]: online ? { ...probe.route, date_offset_s: 0 } : { status: 503, date_offset_s: 0 },
      '/ZELBOPOS/.latest.json': online ? {
        body: JSON.stringify({ versionNumber: '1.4.2', versionLabel: '5121', platforms: { windows: { url: server.url('/setup/ZELBOPOS-Setup.exe') } } }),
      } : { status: 503 },
      // A file a real web server would serve: validated by its ETag, continued with a range.
      '/setup/ZELBOPOS-Setup.exe': { body_file: path.join(work, 'installer.bin'), etag: '"v1"', ranges: true, ...installer },
    });
  }

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-owner-'));
    fs.writeFileSync(path.join(work, 'installer.bin'), crypto.randomBytes(INSTALLER_BYTES));
    server = await startHttpsServer(path.join(work, 'server'));
    fs.mkdirSync(ARTIFACTS, { recursive: true });
  }, { timeout: 30000 });

  after(async () => {
    await server?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  for (const { lang, env } of LANGUAGES) {
    test(`LANG=${env}: every view and state in "${lang}", nothing cut${lang === 'qps' ? ', nothing from outside the catalogue' : ''}`, async () => {
      answer();
      const prefix = path.join(work, `wine-${lang}`);
      installedPos(prefix);
      handOver(work);
      const app = await launchApp({
        config: { distribution_base_url: server.url(''), probe_url: server.url(probe.path), tls_extra_ca_file: server.caFile },
        env: { LANG: env, WINEPREFIX: prefix },
      });
      const page = app.page;
      const problems = [];
      const look = async (state) => {
        await page.waitForTimeout(500);  // the background's move and the last event's render
        await page.screenshot({ path: path.join(ARTIFACTS, `${lang}-${state}.png`) });
        for (const found of await overflowingTexts(page)) problems.push(`${state}: ${found}`);
        if (lang === 'qps') for (const found of await untranslatedTexts(page)) problems.push(`${state}: ${found}`);
      };
      const go = async (hash) => {
        await page.evaluate((h) => { window.location.hash = h; }, hash);
        await page.waitForFunction((h) => window.location.hash === h && !!document.querySelector('main.content h1'), hash);
      };
      try {
        await app.waitForWindowViewable();
        // The page starts in the system's language: its first screen is already translated.
        if (lang !== 'qps') {
          assert.equal(await page.textContent('main.content h1'), catalogue(lang)['welcome.heading']);
        }
        await waitFor(async () => (await page.getAttribute('.status-bar .dot', 'class')).includes('online'),
          { timeout: 30000, what: 'the status bar to show the connection' });
        for (const hash of VIEWS) {
          await go(hash);
          await look(`online-${hash.replace(/\W/g, '') || 'welcome'}`);
        }

        // A failed update: the connection is reset after a quarter of the installer.
        await go('#/apps');
        const card = 'article[data-id="zelbopos"]';
        await page.waitForSelector(`${card}[data-state="update"] button.action:not([disabled])`, { timeout: 30000 });
        await page.click(`${card} button.action`);
        await page.waitForSelector('.dialog button.confirm', { timeout: 30000 });
        await look('update-confirm');
        await page.click('.dialog button.confirm');
        await page.waitForSelector(`${card} .failure`, { timeout: 30000 });
        await page.click(`${card} .failure button.details-toggle`);
        // The part that arrived is kept, so the card says how far it came and that trying again continues.
        const stopped = catalogue(lang === 'qps' ? 'en' : lang)['failure.partial.next'];
        if (lang !== 'qps') assert.equal(await page.textContent(`${card} .failure-next`), stopped);
        await look('update-failed');

        // Trying again continues, one byte at a time now, so that it is still running when looked at.
        answer({ installer: { trickle_ms: 20 } });
        await page.click(`${card} .failure button.retry`);
        await page.waitForSelector(`${card} .download .track[aria-valuenow]`, { timeout: 30000 });
        // Continued where it stopped: a quarter is there from the start.
        assert.ok(Number(await page.getAttribute(`${card} .download .track`, 'aria-valuenow')) >= 25);
        await look('update-running');

        answer({ online: false });
        await go('#/start');
        await waitFor(async () => (await page.getAttribute('.status-bar .dot', 'class')).includes('offline'),
          { timeout: 30000, what: 'the status bar to show the lost connection' });
        await page.waitForSelector('.verdict.clock[data-verdict="unknown"]', { timeout: 10000 });
        await look('offline-start');
        // The latest version cannot be read now: the card says so, never "Up to date".
        await go('#/apps');
        await page.waitForSelector(`${card}[data-state="unknown"] button.check-again`, { timeout: 60000 });
        await look('offline-apps');

        // Without a keyring in this run the settings cannot be stored: the view says so in words.
        await go('#/settings');
        await page.waitForFunction(() => !document.querySelector('#language-select')?.disabled, null, { timeout: 10000 });
        await page.selectOption('#language-select', lang === 'en' ? 'sl' : 'en');
        await page.waitForSelector('.settings .failure[data-kind="storage"]', { timeout: 10000 });
        await page.click('.settings .failure button.details-toggle');
        await look('settings-not-saved');
        assert.deepEqual(problems, [], app.diagnostics());
      } finally {
        await app.stop();
      }
    });
  }
});
