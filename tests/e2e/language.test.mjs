// The interface language the program decides before its page loads: the plain copy of the stored
// choice in the local data folder (language), else the system's locale (LC_ALL, LC_MESSAGES,
// LANG). The page finds it in window.__QUORVEL__.language, its first screen is in that language
// the moment the window shows (pictures of the screen are kept; checked for a language from the
// system and one from the copy), and the tray speaks it from the start.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { APP_IDENTIFIER, XDisplay, fixturePath, launchApp, waitFor } from './harness.mjs';
import { assertFirstScreenIn } from './screen_check.mjs';
import { catalogue, lastTrayState, plainTray } from './tray_log.mjs';
// The page's own rule for its pseudo-locale: the tray must show what the page would.
import { pseudoText } from '../../ui/scripts/catalogue.mjs';

// The tray speaks the language when its menu is that language's and its tooltip says, under the
// program's name, one of that language's tray lines.
async function assertTraySpeaks(app, expected) {
  await waitFor(() => lastTrayState(app.shellLog()), { timeout: 30000, what: 'the tray texts in the shell log' });
  const tray = lastTrayState(app.shellLog());
  assert.deepEqual(tray.menu, expected.menu, app.shellLog());
  assert.equal(tray.tooltip[0], 'Quorvel');
  assert.ok(tray.tooltip.length > 1, 'the tooltip says how things are');
  for (const line of tray.tooltip.slice(1)) assert.ok(expected.tips.includes(line), `"${line}" is not one of ${expected.tips}`);
  return tray;
}

// Only the variables a case sets: the harness's own LANG=C.UTF-8 goes where a case has none.
const locale = (vars) => ({ LC_ALL: undefined, LC_MESSAGES: undefined, LANG: undefined, ...vars });

const withCopy = (content) => (dirs) => {
  const local = path.join(dirs.data, APP_IDENTIFIER);
  fs.mkdirSync(local, { recursive: true });
  fs.writeFileSync(path.join(local, 'language'), content);
};

describe('the interface language before the page loads', { timeout: 300000 }, () => {
  let display;

  before(async () => {
    display = await XDisplay.start();
  }, { timeout: 20000 });

  after(async () => {
    await display?.stop();
  }, { timeout: 20000 });

  const cases = [
    { why: 'a Slovenian system', env: locale({ LANG: 'sl_SI.UTF-8' }), language: 'sl', from: 'the system locale', firstSight: true },
    { why: 'the C locale', env: locale({ LANG: 'C' }), language: 'en', from: 'the system locale' },
    { why: 'a Serbian system in Latin script', env: locale({ LANG: 'sr_RS@latin' }), language: 'sr', from: 'the system locale' },
    { why: 'LC_ALL over LANG', env: locale({ LC_ALL: 'C.UTF-8', LANG: 'sl_SI.UTF-8' }), language: 'en', from: 'the system locale' },
    { why: 'LC_MESSAGES over LANG', env: locale({ LC_MESSAGES: 'sl_SI.UTF-8', LANG: 'en_GB.UTF-8' }), language: 'sl', from: 'the system locale' },
    { why: 'a plain copy of Serbian on a Slovenian system', env: locale({ LANG: 'sl_SI.UTF-8' }), copy: 'sr', language: 'sr', from: 'the plain copy', firstSight: true },
    { why: 'a plain copy of English on a Serbian system', env: locale({ LANG: 'sr_RS' }), copy: 'en\n', language: 'en', from: 'the plain copy' },
    { why: 'a plain copy naming no offered language', env: locale({ LANG: 'sl_SI.UTF-8' }), copy: 'de', language: 'sl', from: 'the system locale' },
  ];
  for (const c of cases) {
    const painted = c.firstSight ? ', its first screen is in it the moment the window shows,' : '';
    test(`${c.why}: the page gets "${c.language}"${painted} and the tray speaks it`, async () => {
      const app = await launchApp({ display, env: c.env, prepare: c.copy === undefined ? undefined : withCopy(c.copy) });
      try {
        if (c.firstSight) await assertFirstScreenIn(app, `first-sight-${c.language}-${c.why}`, c.language, catalogue(c.language));
        const api = await app.page.evaluate(() => ({
          language: window.__QUORVEL__.language,
          frozen: Object.isFrozen(window.__QUORVEL__),
        }));
        assert.deepEqual(api, { language: c.language, frozen: true }, app.diagnostics());
        await assertTraySpeaks(app, plainTray(c.language));
        if (c.copy !== undefined) {
          assert.equal(fs.readFileSync(path.join(app.appDataDir, 'language'), 'utf8'), c.copy, 'starting leaves the copy as it was');
        }
        await app.waitForLog(new RegExp(`\\[INFO\\] Language at start: ${c.language}, from ${c.from}`));
      } finally {
        await app.stop();
      }
    });
  }

  test('the pseudo-locale gives the page "qps" and the tray the pseudo texts the page makes of English', async () => {
    const app = await launchApp({ display, env: locale({ LANG: 'qps_PLOC' }) });
    try {
      assert.equal(await app.page.evaluate(() => window.__QUORVEL__.language), 'qps');
      const tray = await assertTraySpeaks(app, plainTray('en', pseudoText));
      for (const text of [...tray.menu.filter((t) => t !== '-'), ...tray.tooltip.slice(1)]) {
        assert.doesNotMatch(text, /[A-Za-z]/, 'no ASCII letter is left');
      }
    } finally {
      await app.stop();
    }
  });

  test("the page's first script already finds the language", async () => {
    const app = await launchApp({ display, env: locale({ LANG: 'sl_SI.UTF-8' }), config: { ui_dir: fixturePath('first-script') } });
    try {
      await waitFor(() => app.page.evaluate(() => document.readyState === 'complete'), { what: 'the fixture page' });
      assert.equal(await app.page.evaluate(() => window.__firstScriptSaw), 'sl');
      // The page cannot change what the program told it.
      assert.equal(await app.page.evaluate(() => {
        try { window.__QUORVEL__.language = 'en'; } catch { /* frozen */ }
        return window.__QUORVEL__.language;
      }), 'sl');
    } finally {
      await app.stop();
    }
  });
});
