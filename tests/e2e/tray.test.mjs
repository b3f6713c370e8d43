// The tray, the main window and the single instance, on a display with a tray host (trayer, an
// XEmbed tray) and a window manager (openbox, so that a window can really be minimised).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';

import { startHttpsServer } from '../support/https_server.mjs';
import { QUORVEL_BIN, XDisplay, handOver, instancesOf, launchApp, observe, waitFor } from './harness.mjs';
import { startTrayer, stopTrayer, trayDriver } from './tray_driver.mjs';

// One INFO line of the program's own log; multiline, so that it also finds the line in the whole log.
const OWN_LINE = (text) => new RegExp(` \\[INFO\\] ${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'm');

describe('tray, main window and single instance', { timeout: 180000 }, () => {
  let display;
  let trayer;
  let app;

  const { xdotool, closeMenus, leftClickIcon, chooseFromMenu, closeMainWindow } = trayDriver(() => display, () => app);

  // A failed test leaves the display's window tree and a picture of it behind.
  const trayTest = (name, body) => test(name, async () => {
    try {
      await body();
    } catch (err) {
      const kept = await display.snapshot(`tray-${name.slice(0, 40)}`).catch(() => null);
      if (kept) err.message += `\n(display kept in ${kept}.{tree.txt,png})`;
      throw err;
    }
  });

  // Every test starts with the window shown and no menu open, whatever the test before it left
  // behind; the window comes back by a second launch (or, when minimised, by the window manager),
  // not by the tray that the tests are about.
  beforeEach(async () => {
    if (!app?.running) return;
    await closeMenus();
    const main = await app.mainWindow();
    if (main?.viewable) return;
    if (main && (await display.wmState(main.id)) === 'Iconic') await xdotool('windowactivate', String(main.id));
    else await app.launchAgain([]);
    await app.waitForWindowViewable();
  }, { timeout: 30000 });

  const argsLines = () => app.stdout().split('\n').filter((l) => l.startsWith('second instance args: '));

  before(async () => {
    display = await XDisplay.start();
    await display.startWindowManager();
    trayer = startTrayer(display);
    app = await launchApp({ display });
    await app.waitForWindowViewable();
  }, { timeout: 60000 });

  after(async () => {
    await app?.stop();
    stopTrayer(trayer);
    await display?.stop();
  }, { timeout: 30000 });

  trayTest('closing the window hides it, logs the request and keeps the program running', async () => {
    await closeMainWindow();
    await app.waitForLog(OWN_LINE('Main window close requested -> hiding to tray'));
    assert.ok(app.running, app.diagnostics());
    await leftClickIcon();
  });

  trayTest('a left click on the icon brings the closed window back with the page as it was', async () => {
    await app.page.evaluate(() => { window.__keptAcrossHide = 'still here'; });
    const main = await closeMainWindow();
    await leftClickIcon();
    assert.equal(await app.page.evaluate(() => window.__keptAcrossHide), 'still here');
    assert.equal((await app.mainWindow()).id, main.id);
  });

  trayTest('Open in the menu brings the closed window back with the page as it was', async () => {
    await app.page.evaluate(() => { window.__keptAcrossOpen = 42; });
    const main = await closeMainWindow();
    await chooseFromMenu('Down');
    const shown = await app.waitForWindowViewable();
    assert.equal(shown.id, main.id);
    assert.equal(await app.page.evaluate(() => window.__keptAcrossOpen), 42);
  });

  trayTest('a second launch hands its arguments over, shows the window and ends with code 0', async () => {
    await closeMainWindow();
    const windowsBefore = (await display.quorvelWindows()).length;
    const linesBefore = argsLines().length;
    const second = await app.launchAgain(['two words', 'C:\\dir\\', 'say "hi"', 'Bäckerei', '']);
    assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, second.stderr);
    assert.equal(second.stdout, '', 'the second launch prints nothing itself');

    await waitFor(() => argsLines().length === linesBefore + 1, { timeout: 10000, what: 'the arguments line of the first instance' });
    assert.equal(argsLines().at(-1),
      String.raw`second instance args: ["${QUORVEL_BIN}", "two words", "C:\\dir\\", "say \"hi\"", "Bäckerei", ""]`);
    await app.waitForWindowViewable();

    assert.deepEqual(instancesOf(app.dirs.data), [String(app.proc.pid)], 'exactly one process of the program');
    assert.equal((await display.quorvelWindows()).length, windowsBefore, 'the second launch made no window');
    assert.equal(app.ownLog().split('\n').filter((l) => OWN_LINE('App started, setting it up...').test(l)).length, 1,
      'the second launch wrote no log line');
    assert.ok(!app.ownLog().includes('second instance'), 'the arguments go to standard output only');
  });

  trayTest('a minimised window stays minimised after a second launch and is restored by a tray click', async () => {
    const main = await app.waitForWindowViewable();
    await xdotool('windowminimize', String(main.id));
    await waitFor(async () => (await display.wmState(main.id)) === 'Iconic', { what: 'the window to be minimised' });

    const linesBefore = argsLines().length;
    const second = await app.launchAgain(['again']);
    assert.equal(second.code, 0, second.stderr);
    await waitFor(() => argsLines().length === linesBefore + 1, { timeout: 10000, what: 'the arguments line' });
    const restored = await observe(async () => (await display.wmState(main.id)) !== 'Iconic', { duration: 2000 });
    assert.deepEqual(restored, [], 'a second launch must not restore a minimised window');

    await leftClickIcon();
    assert.equal(await display.wmState(main.id), 'Normal');
  });

  trayTest('Quit in the menu ends the program with code 0 and logs the exit', async () => {
    await chooseFromMenu('Up');
    const exit = await app.waitForExit({ timeout: 20000 });
    assert.deepEqual(exit, { code: 0, signal: null }, app.diagnostics());
    const lines = app.ownLog().split('\n');
    const requested = lines.findIndex((l) => OWN_LINE('Exit requested').test(l));
    const exiting = lines.findIndex((l) => OWN_LINE('App exiting').test(l));
    assert.ok(requested >= 0 && exiting > requested, app.ownLog());
  });

  // Runs after Quit above has ended the first program: a second one whose install downloads
  // slowly from the HTTPS test server. Quit then only shows the window and asks the page; the
  // page's "app_quit" ends the program, and the download's part stays for the next start.
  trayTest('Quit while an install downloads asks the page, and app_quit then ends with the part kept', async () => {
    await app.stop();
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-tray-quit-'));
    const server = await startHttpsServer(path.join(work, 'server'));
    handOver(work);
    try {
      server.routes({
        '/ZELBOOffice/.latest.json': {
          body: JSON.stringify({ versionLabel: '700', platforms: { windows: { url: server.url('/office/Setup.exe') } } }),
        },
        '/ZELBOPOS/.latest.json': { status: 404 },
        '/office/Setup.exe': { body_size: 4 * 1024 * 1024, etag: '"700"', ranges: true, rate_bps: 32 * 1024 },
      });
      app = await launchApp({
        display,
        config: { distribution_base_url: server.url(''), tls_extra_ca_file: server.caFile },
        env: { WINEPREFIX: path.join(work, 'wine') },
      });
      await app.waitForWindowViewable();
      await app.page.evaluate(() => {
        window.__heard = [];
        for (const name of ['install-state', 'quit-requested', 'download-progress']) {
          window.__QUORVEL__.listen(name, (message) => window.__heard.push({ name, payload: message.payload }));
        }
        window.__install = window.__QUORVEL__.invoke('apps_install', { id: 'zelbooffice' })
          .then((resolved) => ({ resolved }), (rejected) => ({ rejected }));
      });
      const heard = (name) => app.page.evaluate((n) => window.__heard.filter((e) => e.name === n).map((e) => e.payload), name);
      await waitFor(async () => (await heard('download-progress')).some((p) => p.receivedBytes > 0),
        { timeout: 20000, what: 'the first bytes of the installer' });

      await closeMainWindow();
      await chooseFromMenu('Up');
      const [asked] = await waitFor(async () => {
        const requests = await heard('quit-requested');
        return requests.length ? requests : null;
      }, { what: 'the page to be asked' });
      assert.deepEqual(asked.operations.map((r) => [r.id, r.kind, r.state]), [['zelbooffice', 'install', 'downloading']]);
      await app.waitForWindowViewable();
      assert.ok(app.running, app.diagnostics());

      // Called once this evaluation has returned: the page goes away with the program.
      await app.page.evaluate(() => {
        setTimeout(() => window.__QUORVEL__.invoke('app_quit', {}).catch(() => {}), 0);
      });
      const exit = await app.waitForExit({ timeout: 20000 });
      assert.deepEqual(exit, { code: 0, signal: null }, app.diagnostics());
      const folders = fs.readdirSync(app.dirs.tmp).filter((n) => n.startsWith('quorvel-download-'));
      assert.equal(folders.length, 1, `${folders}`);
      const kept = fs.readdirSync(path.join(app.dirs.tmp, folders[0]));
      assert.ok(kept.includes('resume.json') && kept.some((f) => f.startsWith('.part-')), `${kept}`);
      assert.match(app.ownLog(), /\[INFO\] Apps: ZELBO Office download cancelled; its part is kept$/m);

      // The next start, with the same temporary folder, continues the part where it stopped.
      const first = app;
      const keptBytes = server.transfers('/office/Setup.exe')[0]?.sent;
      app = await launchApp({
        display,
        config: { distribution_base_url: server.url(''), tls_extra_ca_file: server.caFile },
        env: { WINEPREFIX: path.join(work, 'wine'), TMPDIR: first.dirs.tmp },
      });
      try {
        server.routes({
          '/ZELBOOffice/.latest.json': {
            body: JSON.stringify({ versionLabel: '700', platforms: { windows: { url: server.url('/office/Setup.exe') } } }),
          },
          '/ZELBOPOS/.latest.json': { status: 404 },
          '/office/Setup.exe': { body_size: 4 * 1024 * 1024, etag: '"700"', ranges: true },
        });
        await app.page.evaluate(() => window.__QUORVEL__.invoke('apps_install', { id: 'zelbooffice' }).catch(() => {}));
        const [, again] = await server.transfersAtLeast('/office/Setup.exe', 2);
        assert.ok(again, 'a second request for the installer');
        assert.equal(again.status, 206, JSON.stringify(again));
        assert.match(again.Range ?? '', /^bytes=[1-9]\d*-$/, JSON.stringify(again));
        if (keptBytes !== undefined) assert.ok(Number(again.Range.slice(6, -1)) <= keptBytes, JSON.stringify({ keptBytes, again }));
      } finally {
        await first.stop();
      }
    } finally {
      await server.stop();
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
});
