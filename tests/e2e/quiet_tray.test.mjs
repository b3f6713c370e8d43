// The program in the tray wakes the computer as little as it can: the connection check slows to the
// hidden pause while nobody sees the window, comes at once when the window is shown again or when
// the system's NetworkManager tells of a change, and the idle monitor is told of the threshold by
// the X server (XSync alarms) instead of polling. Checks are counted at the HTTPS test server's
// request log, with margins wide enough that only the cadence decides.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startNetworkManager } from '../support/network_manager.mjs';
import { shippedProbe, startHttpsServer } from '../support/https_server.mjs';
import { signedRelease } from '../support/signed_release.mjs';
import { fixturePath, handOver, launchApp, sleep, waitFor } from './harness.mjs';

const probe = shippedProbe();

// The real program with the page that holds back frontend-ready, probing the HTTPS test server;
// the test's listeners are in place before the page says it is ready and the window shows.
async function startShownProgram({ config = {}, env = {}, listen = [] } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-quiet-'));
  const server = await startHttpsServer(path.join(dir, 'server'));
  handOver(dir);
  server.routes({ [probe.path]: probe.route });
  let app;
  const stop = async () => {
    await app?.stop();
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    app = await launchApp({
      env,
      config: { ui_dir: fixturePath('hold-ready'), probe_url: server.url(probe.path), tls_extra_ca_file: server.caFile, ...config },
    });
    await app.page.waitForLoadState('load');
    await app.page.evaluate((names) => {
      window.__heard = [];
      for (const name of names) window.__QUORVEL__.listen(name, (event) => window.__heard.push({ name, at: Date.now(), payload: event.payload }));
    }, listen);
    await app.page.evaluate(() => window.__QUORVEL__.emit('frontend-ready'));
    const win = await app.waitForWindowViewable();
    return { dir, server, app, win, checks: () => server.count(probe.path), stop };
  } catch (err) {
    await stop();
    throw err;
  }
}

async function hide(run) {
  await run.app.display.requestClose(run.win.id);
  await run.app.waitForWindowHidden(run.win.id);
}

async function showAgain(run) {
  const relaunch = await run.app.launchAgain([]);
  assert.equal(relaunch.code, 0, relaunch.stderr);
  run.win = await run.app.waitForWindowViewable();
}

describe('the connection check while the window is hidden', { timeout: 180000 }, () => {
  let run;
  before(async () => { run = await startShownProgram({ config: { probe_interval_hidden_ms: 20000 } }); }, { timeout: 60000 });
  after(async () => { await run?.stop(); }, { timeout: 30000 });

  test('shown every 5 s, hidden about once per hidden pause, and at once when shown again', async () => {
    const shownFrom = run.checks();
    await waitFor(() => run.checks() >= shownFrom + 2, { timeout: 20000, interval: 250, what: 'two checks while shown' });

    await hide(run);
    const hiddenFrom = run.checks();
    // 45 s: nine checks at the shown cadence, two (between one and three) at a pause of 20 s ±10 %.
    await sleep(45000);
    const whileHidden = run.checks() - hiddenFrom;
    assert.ok(whileHidden >= 1 && whileHidden <= 4, `${whileHidden} checks in 45 s while hidden`);
    assert.match(run.app.ownLog(), /\[INFO\] Idle monitor: |\[INFO\] Idle time: /);

    const beforeShow = run.checks();
    await showAgain(run);
    // The hidden pause would still have many seconds to run; the window's show asks at once.
    await waitFor(() => run.checks() > beforeShow, { timeout: 4000, interval: 100, what: 'a check as the window is shown' });
    const shownAgain = run.checks();
    await waitFor(() => run.checks() >= shownAgain + 2, { timeout: 16000, interval: 250, what: 'the 5 s cadence once shown again' });
  });
});

describe('a network change told by NetworkManager', { timeout: 120000 }, () => {
  let nm;
  let run;
  before(async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-nm-'));
    nm = await startNetworkManager(dir);
    nm.dir = dir;
    run = await startShownProgram({ config: { probe_interval_hidden_ms: 3600000 }, env: { DBUS_SYSTEM_BUS_ADDRESS: nm.address } });
  }, { timeout: 60000 });
  after(async () => {
    await run?.stop();
    await nm?.stop();
    if (nm) fs.rmSync(nm.dir, { recursive: true, force: true });
  }, { timeout: 30000 });

  test('brings a check at once while the window is hidden with an hour\'s pause', async (t) => {
    assert.match(run.app.shellLog(), /Network changes from the system: networkmanager/);
    await hide(run);
    await sleep(2000);  // a check under way as the window was hidden ends
    for (const word of ['offline', 'online']) {
      const before = run.checks();
      const told = Date.now();
      await nm.move(word);
      // The margin is for a loaded machine; the time it took is reported, not asserted.
      await waitFor(() => run.checks() > before, { timeout: 10000, interval: 20, what: `a check after the network went ${word}` });
      t.diagnostic(`a check ${Date.now() - told} ms after the network went ${word}`);
    }
    const told = run.app.ownLog().match(/Network change reported by the system -> connection check/g) ?? [];
    assert.ok(told.length >= 2, run.app.ownLog());
    // Nothing else asks within the hour.
    const settled = run.checks();
    await sleep(8000);
    assert.equal(run.checks(), settled, 'checks went on without a network change');
  });
});

describe('idle without polling', { timeout: 120000 }, () => {
  let run;
  before(async () => {
    run = await startShownProgram({ config: { idle_threshold_ms: 3000 }, listen: ['user-idle'] });
  }, { timeout: 60000 });
  after(async () => { await run?.stop(); }, { timeout: 30000 });

  const heard = () => run.app.page.evaluate(() => window.__heard.map((e) => e.payload));
  const moveMouse = (x, y) => execFileSync('xdotool', ['mousemove', String(x), String(y)], { env: run.app.display.env });

  test('the X server tells the walk-away and the return; nothing comes in between', async () => {
    assert.match(run.app.ownLog(), /\[INFO\] Idle time: told by the windowing system at the threshold, not polled/);
    moveMouse(15, 25);
    await waitFor(async () => (await heard()).some((p) => p.isIdle), { timeout: 20000, interval: 200, what: 'a user-idle that says idle' });
    await run.app.waitForLog(/\[INFO\] Idle monitor: User became idle/, { timeout: 10000 });
    const idleReports = (await heard()).length;
    // Polls every 5 s would have sent two or three more by now.
    await sleep(12000);
    assert.equal((await heard()).length, idleReports, JSON.stringify(await heard()));

    moveMouse(60, 70);
    await waitFor(async () => (await heard()).at(-1)?.isIdle === false, { timeout: 10000, interval: 100, what: 'a user-idle that says back' });
    await run.app.waitForLog(/\[INFO\] Idle monitor: User became active \(was idle for/, { timeout: 10000 });
    await waitFor(() => (run.app.ownLog().match(/User became idle/g) ?? []).length >= 2, { timeout: 20000, interval: 200, what: 'idle again' });
  });
});

// Without DevTools attached (the engine never freezes a page under inspection), as on a shop's
// computer: the server holds the self-update check's answer until the window is in the tray and
// the page frozen, so the program tells the page of the new version while the page is frozen.
describe('a page frozen in the tray', { timeout: 120000 }, () => {
  let dir;
  let server;
  let app;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-frozen-'));
    server = await startHttpsServer(path.join(dir, 'server'));
    const release = signedRelease(dir, server, { answer: { wait_for_file: path.join(dir, 'answer-now') } });
    server.routes({ [probe.path]: probe.route, ...release.routes });
    handOver(dir);
    app = await launchApp({
      attach: false,
      config: {
        probe_url: server.url(probe.path),
        updater_endpoint: server.url('/latest.json'),
        updater_pubkey: release.pubkey,
        tls_extra_ca_file: server.caFile,
      },
    });
  }, { timeout: 60000 });
  after(async () => {
    await app?.stop();
    await server?.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  }, { timeout: 30000 });

  test('rests while hidden and, shown again, has heard what happened meanwhile', async () => {
    const win = await app.waitForWindowViewable();
    await app.display.requestClose(win.id);
    await app.waitForWindowHidden(win.id);
    await app.waitForLog(/Page frozen while the window is hidden/, { log: 'shell', timeout: 10000 });
    fs.writeFileSync(path.join(dir, 'answer-now'), '');
    await app.waitForLog(/Updater: update available \([a-z]+\): 9\.0\.0/, { timeout: 30000 });
    const frozenAt = app.shellLog().search(/Page frozen while the window is hidden/);
    assert.ok(!/Page active/.test(app.shellLog().slice(frozenAt)), `the page stayed frozen until the window was shown\n${app.shellLog()}`);

    const relaunch = await app.launchAgain([]);
    assert.equal(relaunch.code, 0, relaunch.stderr);
    await app.waitForWindowViewable();
    await app.waitForLog(/Page frozen while the window is hidden[^]*Page active/, { log: 'shell', timeout: 10000 });
    const page = await app.attach();
    const version = await waitFor(
      () => page.evaluate(() => document.querySelector('.update-notice .update-version strong')?.textContent ?? null),
      { timeout: 10000, what: 'the update notice' },
    );
    assert.equal(version, '9.0.0');
    // What the owner sees as the window comes back from the tray, kept with the test's pictures.
    await app.display.snapshot('frozen-page-shown-again');
  });
});
