// The main window's life with a page that holds back "frontend-ready", and the asset origin
// serving a UI folder (config "ui_dir").
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { APP_ORIGIN, fixturePath, launchApp, observe } from './harness.mjs';

const HOLD_SECONDS = 3;

describe('UI served from a folder that holds back frontend-ready', { timeout: 90000 }, () => {
  let app;
  let page;

  before(async () => {
    app = await launchApp({ config: { ui_dir: fixturePath('hold-ready') } });
    page = app.page;
    await page.waitForLoadState('load');
    // A round trip through the shell proves the page is wired up, so silence below means the
    // program waits for the event rather than for a page that never loaded.
    assert.equal(typeof await page.evaluate(() => window.__QUORVEL__.call('app.version')), 'string');
  }, { timeout: 60000 });

  after(async () => {
    await app?.stop();
  }, { timeout: 30000 });

  describe('main window', () => {
    let windowId;

    test('stays unmapped while the page has not emitted frontend-ready', async () => {
      const shown = await observe(async () => (await app.display.quorvelWindows()).filter((w) => w.mapState !== 'IsUnMapped'),
        { duration: HOLD_SECONDS * 1000 });
      assert.deepEqual(shown.flat(), [], 'a Quorvel window was mapped before frontend-ready');
    });

    test('becomes viewable once the page emits frontend-ready', async () => {
      await page.evaluate(() => window.__QUORVEL__.emit('frontend-ready'));
      const w = await app.waitForWindowViewable();
      assert.equal(w.mapState, 'IsViewable');
      assert.match(w.name, /^Quorvel/);
      windowId = w.id;
    });

    test('a close request hides the window and the program keeps running', async () => {
      assert.ok(windowId, 'no window from the previous case');
      await app.display.requestClose(windowId);
      await app.waitForWindowHidden(windowId);
      await app.waitForLog(/^\d+ \[INFO\] Main window close requested -> hiding to tray$/m);
      assert.ok(app.running, `the program ended after a close request\n${app.diagnostics()}`);
    });

    test('a second frontend-ready does not show the window again', async () => {
      assert.ok(windowId, 'no window from the previous case');
      await page.evaluate(() => window.__QUORVEL__.emit('frontend-ready'));
      const shown = await observe(async () => (await app.display.quorvelWindows()).filter((w) => w.viewable),
        { duration: HOLD_SECONDS * 1000 });
      assert.deepEqual(shown.flat(), [], 'the window came back on the second frontend-ready');
      assert.ok(app.running);
    });
  });

  describe('asset origin', () => {
    const cases = [
      { path: 'about', expect: 'hold-ready about', why: 'a path without extension gets ".html" added' },
      { path: 'about.html', expect: 'hold-ready about', why: 'an existing file is served as is' },
      { path: 'no/such/route', expect: 'hold-ready index', why: 'an unknown path falls back to index.html' },
    ];
    for (const c of cases) {
      test(`app://localhost/${c.path}: ${c.why}`, async () => {
        await page.goto(`${APP_ORIGIN}${c.path}`, { timeout: 15000 });
        assert.equal(page.url(), `${APP_ORIGIN}${c.path}`);
        assert.equal(await page.textContent('#page', { timeout: 5000 }), c.expect);
      });
    }

    test('a path that climbs out of the folder is refused', async () => {
      const load = (url) => page.evaluate(async (u) => {
        // fetch() does not reach custom schemes in this engine; XMLHttpRequest does.
        const xhr = new XMLHttpRequest();
        xhr.open('GET', u);
        const done = new Promise((resolve) => {
          xhr.onload = () => resolve({ status: xhr.status, text: xhr.responseText });
          xhr.onerror = () => resolve({ refused: 'network error' });
        });
        xhr.send();
        return done;
      }, url);
      // The same request shape inside the folder works, so a refusal below is the handler's doing.
      const inside = await load(`${APP_ORIGIN}about.html`);
      assert.equal(inside.status, 200, JSON.stringify(inside));
      assert.match(inside.text, /hold-ready about/);
      // %2F keeps the parent steps away from the URL parser's normalisation, so the handler sees them.
      const outside = await load(`${APP_ORIGIN}..%2F..%2Fwindow.test.mjs`);
      assert.ok(outside.refused, `answered with ${outside.status}: ${outside.text?.slice(0, 80)}`);
    });
  });
});
