// The program with the UI built into it: the window it shows, what the page may and may not ask
// of the shell, and where the page may navigate.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { APP_ORIGIN, launchApp, settle, waitFor } from './harness.mjs';

const TITLE_PREFIX = 'Quorvel — Review and manage your ZELBO system apps and data';

describe('embedded UI', { timeout: 90000 }, () => {
  let app;
  let page;
  let mainWindow;

  before(async () => {
    app = await launchApp();
    page = app.page;
    mainWindow = await app.waitForWindowViewable();
  }, { timeout: 60000 });

  after(async () => {
    await app?.stop();
  }, { timeout: 30000 });

  describe('main window', () => {
    test('is 800x600 and cannot be resized', async () => {
      assert.equal(mainWindow.width, 800);
      assert.equal(mainWindow.height, 600);
      const hints = await app.display.normalHints(mainWindow.id);
      assert.deepEqual(hints.minSize, { width: 800, height: 600 }, hints.text);
      assert.deepEqual(hints.maxSize, { width: 800, height: 600 }, hints.text);
    });

    test('carries the title the UI sets', async () => {
      // The page sets the title before it reports ready; X may see the property change a little later.
      const w = await waitFor(async () => {
        const info = await app.display.windowInfo(mainWindow.id);
        return info.name.startsWith(TITLE_PREFIX) ? info : null;
      }, { timeout: 10000, what: `the title to start with "${TITLE_PREFIX}"` }).catch(async (err) => {
        const info = await app.display.windowInfo(mainWindow.id);
        throw new Error(`${err.message}; title is "${info.name}"`);
      });
      assert.ok(w.name.startsWith(TITLE_PREFIX));
    });

    test("runs the page's script in V8's lite mode, which has no WebAssembly", async () => {
      // Lite mode keeps the page's process smaller; a flag lost on its way to the page's process
      // would cost that silently.
      assert.equal(await page.evaluate(() => typeof WebAssembly), 'undefined');
    });

    test('the page opens on the welcome view', async () => {
      await page.waitForSelector('main.content h1', { timeout: 10000 });
      assert.equal(await page.textContent('main.content h1'), 'Welcome to your Quorvel');
    });
  });

  describe('bridge', () => {
    test('commands', async (t) => {
      const cases = [
        { cmd: 'greet', args: { name: 'Ann' }, resolves: 'Hello, Ann!' },
        { cmd: 'settings_get', args: { sett_key: 'x' }, rejectsWith: [/settKey/, /settings_get/] },
        { cmd: 'greet', args: { name: 42 }, rejectsWith: [/name/, /greet/] },
        { cmd: 'no_such_command', args: {}, rejectsWith: [/./] },
      ];
      for (const c of cases) {
        await t.test(`${c.cmd} ${JSON.stringify(c.args)}`, async () => {
          const outcome = await settle(page, 'invoke', c.cmd, c.args);
          if ('resolves' in c) {
            assert.deepEqual(outcome, { resolved: c.resolves });
            return;
          }
          assert.ok('rejected' in outcome, `resolved with ${JSON.stringify(outcome.resolved)}`);
          assert.equal(outcome.type, 'string');
          for (const pattern of c.rejectsWith) assert.match(outcome.rejected, pattern);
        });
      }
    });

    test('allowed operations answer', async () => {
      const version = await settle(page, 'call', 'app.version', {});
      assert.match(version.resolved ?? '', /^\d+\.\d+\.\d+/, JSON.stringify(version));
      const dir = await settle(page, 'call', 'path.appDataDir', {});
      assert.equal(dir.resolved, app.appDataDir);
      const joined = await settle(page, 'call', 'path.join', { parts: [app.appDataDir, 'quorvel.log'] });
      assert.equal(joined.resolved, app.ownLogPath);
    });

    test('the channel itself is not reachable from the page', async () => {
      const seen = await page.evaluate(() => ({
        qt: typeof window.qt,
        QWebChannel: typeof window.QWebChannel,
        api: typeof window.__QUORVEL__,
        osType: window.__QUORVEL__?.osType,
      }));
      assert.deepEqual(seen, { qt: 'undefined', QWebChannel: 'undefined', api: 'object', osType: 'linux' });
    });
  });

  // Last: these load new documents into the page.
  describe('navigation', () => {
    const served = [
      { path: 'settings', why: 'an unknown path serves index.html' },
      { path: 'index', why: 'a path without ".html" is retried with it' },
    ];
    for (const c of served) {
      test(`app://localhost/${c.path}: ${c.why}`, async () => {
        await page.goto(`${APP_ORIGIN}${c.path}`, { timeout: 15000 });
        // The router keeps its history in the fragment and adds "#/" once it starts.
        assert.equal(page.url().split('#')[0], `${APP_ORIGIN}${c.path}`);
        // The app mounts again and talks to the shell from the new document.
        await page.waitForFunction(() => document.querySelector('main.content p')?.textContent
          === 'the place to review and manage ZELBO POS things on this Linux.', null, { timeout: 10000 });
      });
    }

    const blocked = ['http://127.0.0.1:1/', 'file:///etc/hostname', 'app://otherhost/index.html'];
    for (const url of blocked) {
      test(`navigating to ${url} is blocked`, async () => {
        const before = page.url();
        assert.ok(before.startsWith(APP_ORIGIN), before);
        await page.evaluate(() => { window.__stayedHere = true; });
        await page.goto(url, { timeout: 15000 }).catch(() => {});
        assert.ok(page.url().startsWith(APP_ORIGIN), `the page went to ${page.url()}`);
        // Still the same document, not a reload of the app.
        assert.equal(await page.evaluate(() => window.__stayedHere), true);
      });
    }
  });
});
