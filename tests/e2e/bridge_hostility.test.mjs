// A hostile page: everything it may try against the shell is refused, and the program keeps
// answering. The page's world reaches the shell only through the request events its wrapper
// sends, so the raw events are tried too.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { APP_ORIGIN, XDisplay, fixturePath, launchApp, settle } from './harness.mjs';

// Sends a request event the wrapper would never send and waits a moment for a reply with the
// given id: the reply, or null when none came.
function raw(page, text, id) {
  return page.evaluate(([t, wanted]) => new Promise((resolve) => {
    const timer = setTimeout(() => { window.removeEventListener('quorvel:message', on); resolve(null); }, 1500);
    function on(e) {
      let m;
      try { m = JSON.parse(e.detail); } catch { return; }
      if (m.kind !== 'reply' || m.id !== wanted) return;
      clearTimeout(timer);
      window.removeEventListener('quorvel:message', on);
      resolve(m);
    }
    window.addEventListener('quorvel:message', on);
    window.dispatchEvent(new CustomEvent('quorvel:request', { detail: t }));
  }), [text, id]);
}

describe('a hostile page', { timeout: 180000 }, () => {
  let app;
  let page;

  before(async () => {
    app = await launchApp();
    page = app.page;
    await app.waitForWindowViewable();
  }, { timeout: 60000 });

  after(async () => {
    await app?.stop();
  }, { timeout: 30000 });

  // After every hostile step the shell still answers, from the same document.
  async function stillAnswers() {
    assert.ok(app.running, app.diagnostics());
    assert.deepEqual(await settle(page, 'invoke', 'greet', { name: 'still here' }), { resolved: 'Hello, still here!' });
  }

  test('every operation outside the granted set is refused by name', async (t) => {
    const ops = [
      // what a webview shell offers that this page is not granted
      'deepLink.getCurrent', 'deepLink.register', 'window.show', 'window.hide', 'window.close', 'window.setSize',
      'window.isVisible', 'window.innerSize', 'window.setFullscreen', 'webview.create', 'webview.setZoom',
      'tray.setIcon', 'tray.setTooltip', 'menu.new', 'menu.popup', 'image.fromBytes', 'http.fetch',
      'updater.check', 'updater.downloadAndInstall', 'app.exit', 'app.restart', 'process.exit', 'shell.execute',
      'fs.readFile', 'fs.writeFile', 'clipboard.readText', 'autostart.enable', 'invoke',
      // near misses of granted names, and names that are special to JavaScript or C++ maps
      '', ' app.version', 'APP.VERSION', 'app.version ', 'app.version\u0000', 'opener.openurl', 'path.join.x',
      '__proto__', 'constructor', 'toString', 'hasOwnProperty',
    ];
    for (const op of ops) {
      await t.test(JSON.stringify(op), async () => {
        assert.deepEqual(await settle(page, 'call', op, {}), { rejected: `operation ${op} not allowed`, type: 'string' });
      });
    }
    await stillAnswers();
  });

  test('opener.openUrl refuses addresses that are not web, mail or telephone links', async (t) => {
    for (const url of ['file:///etc/passwd', 'FILE:///etc/passwd', 'javascript:alert(1)', 'JavaScript:alert(1)',
      ' javascript:alert(1)', 'data:text/html,hi', 'https:///etc/passwd', 'app://localhost/index.html', '/etc/passwd',
      'smb://server/share', 'vbscript:msgbox(1)']) {
      await t.test(url, async () => {
        const outcome = await settle(page, 'call', 'opener.openUrl', { url });
        assert.equal(outcome.type, 'string', `not refused: ${JSON.stringify(outcome)}`);
      });
    }
  });

  test('opener.openPath refuses every path but the own log', async (t) => {
    // The own log itself is left out: it would really be opened with the desktop's handler.
    const paths = [
      '/etc/passwd',
      'quorvel.log',
      app.appDataDir,
      app.shellLogPath,
      `${app.ownLogPath}.old`,
      `${app.ownLogPath}/`,
      `${app.appDataDir}/logs/../../elsewhere/quorvel.log`,
      `file://${app.ownLogPath}`,
    ];
    for (const p of paths) {
      await t.test(p, async () => {
        const outcome = await settle(page, 'call', 'opener.openPath', { path: p });
        assert.equal(outcome.type, 'string', `not refused: ${JSON.stringify(outcome)}`);
      });
    }
  });

  test('malformed requests are dropped or refused and never stop the shell', async (t) => {
    const deep = '['.repeat(100000) + ']'.repeat(100000);
    const cases = [
      { why: 'not JSON', text: 'not json {', id: null },
      { why: 'a JSON array', text: '[1, 2, 3]', id: null },
      { why: 'no id', text: '{"kind":"op","op":"app.version"}', id: null },
      { why: 'an object as id', text: '{"id":{"a":1},"kind":"op","op":"app.version"}', id: null },
      { why: 'a number as kind', text: '{"id":"h1","kind":5}', id: 'h1', refused: true },
      { why: 'an unknown kind', text: '{"id":"h2","kind":"eval"}', id: 'h2', refused: true },
      { why: 'a number as command name', text: '{"id":"h3","kind":"invoke","cmd":5}', id: 'h3', refused: true },
      { why: 'an array as operation name', text: '{"id":"h4","kind":"op","op":["app.version"]}', id: 'h4', refused: true },
      { why: 'an object as event name', text: '{"id":"h5","kind":"emit","event":{}}', id: 'h5', refused: true },
      { why: 'text as command arguments', text: '{"id":"h6","kind":"invoke","cmd":"greet","args":"Ann"}', id: 'h6', refused: true },
      { why: 'a number as title', text: '{"id":"h7","kind":"op","op":"window.setTitle","args":{"title":5}}', id: 'h7', refused: true },
      { why: 'path parts that are not text', text: '{"id":"h8","kind":"op","op":"path.join","args":{"parts":[1,{}]}}', id: 'h8', refused: true },
      { why: 'path parts that are not a list', text: '{"id":"h9","kind":"op","op":"path.join","args":{"parts":"a"}}', id: 'h9', refused: true },
      { why: 'arguments nested 100000 deep', text: `{"id":"h10","kind":"invoke","cmd":"greet","args":${deep}}`, id: 'h10', refused: true },
      { why: 'a lone surrogate in an argument', text: '{"id":"h11","kind":"invoke","cmd":"greet","args":{"name":"\\ud800"}}', id: 'h11' },
      { why: 'an id that is a huge number', text: '{"id":1e400,"kind":"op","op":"app.version"}', id: null },
    ];
    for (const c of cases) {
      await t.test(c.why, async () => {
        const reply = await raw(page, c.text, c.id);
        if (c.id === null) assert.equal(reply, null);
        if (c.refused) {
          assert.ok(reply, 'the request got no answer');
          assert.equal(reply.ok, false, JSON.stringify(reply));
          assert.equal(typeof reply.error, 'string');
        }
        await stillAnswers();
      });
    }
  });

  test('the page cannot leave the app origin or open windows by itself', async (t) => {
    const attempts = [
      { why: 'location to another origin', run: () => { window.location.href = 'http://127.0.0.1:1/'; } },
      { why: 'location to a file', run: () => { window.location.assign('file:///etc/passwd'); } },
      { why: 'a form posted elsewhere', run: () => {
        const f = document.createElement('form');
        f.method = 'post';
        f.action = 'http://127.0.0.1:1/steal';
        document.body.append(f);
        f.submit();
      } },
      { why: 'a frame with a file', run: () => {
        const f = document.createElement('iframe');
        f.src = 'file:///etc/passwd';
        document.body.append(f);
      } },
    ];
    for (const attempt of attempts) {
      await t.test(attempt.why, async () => {
        await page.evaluate(() => { window.__sameDocument = true; });
        await page.evaluate(attempt.run);
        await new Promise((resolve) => setTimeout(resolve, 700));
        assert.ok(page.url().startsWith(APP_ORIGIN), `the page went to ${page.url()}`);
        assert.equal(await page.evaluate(() => window.__sameDocument), true, 'the document was replaced');
        const frames = page.frames().map((f) => f.url()).filter((u) => u.startsWith('file:') || u.startsWith('http:'));
        assert.deepEqual(frames, [], 'a frame loaded content from outside');
      });
    }
    await stillAnswers();
  });

  test('a flood of 10000 requests is answered, each to its own caller, and the shell stays responsive', async () => {
    const outcome = await page.evaluate(async () => {
      const api = window.__QUORVEL__;
      const started = performance.now();
      const calls = [];
      for (let i = 0; i < 10000; i++) {
        switch (i % 4) {
          case 0: calls.push(api.invoke('greet', { name: `n${i}` }).then((v) => v === `Hello, n${i}!`)); break;
          case 1: calls.push(api.call(`window.hide${i}`, {}).then(() => false, (e) => e === `operation window.hide${i} not allowed`)); break;
          case 2: calls.push(api.call('app.version', {}).then((v) => typeof v === 'string')); break;
          default: calls.push(api.invoke('greet', { name: i }).then(() => false, (e) => typeof e === 'string' && e.includes('greet'))); break;
        }
      }
      const results = await Promise.all(calls);
      return { right: results.filter(Boolean).length, ms: Math.round(performance.now() - started) };
    });
    assert.equal(outcome.right, 10000);
    process.stdout.write(`# 10000 requests settled in ${outcome.ms} ms\n`);
    await stillAnswers();
    // The window still takes part in the display: a close request is handled as always.
    const main = await app.waitForWindowViewable();
    await app.display.requestClose(main.id);
    await app.waitForWindowHidden(main.id);
  });
});

describe('a page that opens windows', { timeout: 90000 }, () => {
  let display;
  let app;

  before(async () => { display = await XDisplay.start(); }, { timeout: 30000 });
  after(async () => {
    await app?.stop();
    await display?.stop();
  }, { timeout: 30000 });

  test('gets no window, web page or file, and the shell answers it afterwards', async () => {
    const maps = await display.watchMaps();
    app = await launchApp({ display, attach: false, config: { ui_dir: fixturePath('open-windows') } });
    const main = await app.waitForWindowViewable();
    // Each attempt got no window at all, or one already closed by the refusal.
    assert.match(main.name, /^Quorvel opened (null|closed),(null|closed),(null|closed); Hello, opener!$/);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const mapped = await maps.stop();
    assert.deepEqual(mapped.map(Number), [main.id], 'only the main window was ever mapped');
  });
});
