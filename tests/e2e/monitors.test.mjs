// The monitors in the real program: the connection monitor probing the HTTPS test server on
// 127.0.0.1 (trusted through the configuration's extra CA), which plays the delivered probe the
// way its real host answers it (tests/support/probe_answers.json), and the disk status of the volume
// that holds the data folder. The page is the fixture that holds back frontend-ready, so that no
// view calls the commands on its own.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { shippedProbe, startHttpsServer } from '../support/https_server.mjs';
import { fixturePath, handOver, launchApp, waitFor } from './harness.mjs';

const probe = shippedProbe();

// The real program with the page that holds back frontend-ready, its connection monitor probing
// the HTTPS test server, which answers as the delivered probe's host does.
async function startProbedProgram(config = {}) {
  const serverDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-server-'));
  const server = await startHttpsServer(serverDir);
  handOver(serverDir);
  const stop = async (app) => {
    await app?.stop();
    await server.stop();
    fs.rmSync(serverDir, { recursive: true, force: true });
  };
  server.routes({ [probe.path]: probe.route });
  let app;
  try {
    app = await launchApp({
      config: { ui_dir: fixturePath('hold-ready'), probe_url: server.url(probe.path), tls_extra_ca_file: server.caFile, ...config },
    });
    await app.page.waitForLoadState('load');
  } catch (err) {
    await stop(app);
    throw err;
  }
  return { server, app, page: app.page, stop: () => stop(app) };
}

describe('monitors', { timeout: 120000 }, () => {
  let run;
  let server;
  let app;
  let page;

  before(async () => {
    run = await startProbedProgram();
    ({ server, app, page } = run);
    await page.evaluate(() => {
      window.__seen = [];
      window.__QUORVEL__.listen('connection-status', (event) => window.__seen.push({ at: Date.now(), payload: event.payload ?? event }));
    });
  }, { timeout: 60000 });

  after(async () => { await run?.stop(); }, { timeout: 30000 });

  test('"connection-status" arrives about every 5 seconds with the probe\'s verdict', async () => {
    const seen = await waitFor(async () => {
      const events = await page.evaluate(() => window.__seen);
      return events.length >= 3 ? events : null;
    }, { timeout: 40000, interval: 250, what: 'three connection-status events' });
    for (const { payload } of seen) {
      assert.equal(payload.state, 'online', JSON.stringify(payload));
      assert.equal(payload.httpStatus, 200);
      assert.ok(payload.driftMs < 5000, JSON.stringify(payload));
      assert.ok(payload.checkedAtMs >= payload.checkAtMs);
    }
    for (let i = 1; i < seen.length; i += 1) {
      const gap = seen[i].at - seen[i - 1].at;
      // One pause of 5 s after each check; the clock of the page rounds to milliseconds.
      assert.ok(gap >= 4900, `events ${i - 1} and ${i} came ${gap} ms apart`);
      assert.ok(seen[i].payload.checkAtMs - seen[i - 1].payload.checkedAtMs >= 4900);
    }
    assert.ok(server.count(probe.path) >= 3);

    const status = await page.evaluate(() => window.__QUORVEL__.invoke('get_connection_status', {}));
    assert.equal(status.state, 'online');
    assert.deepEqual(Object.keys(status).sort(), ['checkAtMs', 'checkedAtMs', 'driftMs', 'httpStatus', 'serverTimeMs', 'state']);
  });

  test('a failing probe turns the verdict to offline', async () => {
    server.routes({ [probe.path]: { status: 503 } });
    const payload = await waitFor(async () => {
      const events = await page.evaluate(() => window.__seen);
      const last = events.at(-1)?.payload;
      return last?.state === 'offline' ? last : null;
    }, { timeout: 30000, interval: 250, what: 'an offline connection-status' });
    assert.equal(payload.httpStatus, 503);
    assert.equal(payload.serverTimeMs, null);
    assert.equal(payload.driftMs, null);
  });

  test('"get_disk_status" answers the volume that holds the data folder', async () => {
    const status = await page.evaluate(() => window.__QUORVEL__.invoke('get_disk_status', {}));
    assert.ok(status && typeof status === 'object', JSON.stringify(status));
    const [target, size] = execFileSync('df', ['-B1', '--output=target,size', fs.realpathSync(app.appDataDir)], { encoding: 'utf8' })
      .trim().split('\n')[1].trim().split(/\s+/);
    assert.equal(status.mountPoint, target);
    assert.equal(status.totalBytes, Number(size));
    assert.ok(status.availableBytes <= status.totalBytes);
    assert.equal(status.isLow, status.availableBytes < 2 ** 32);
    const again = await page.evaluate(() => window.__QUORVEL__.invoke('get_disk_status', {}));
    assert.deepEqual(again, status);
    assert.match(app.ownLog(), /\[INFO\] Disk monitor: disk ok \(startup\) mount=|\[WARN\] Disk monitor: LOW DISK SPACE \(startup\) mount=/);
  });
});

// The window hidden in the tray: the page, which nobody sees, is not woken by every status report;
// it hears the latest of each as soon as the window is shown again. The backend's own work goes on
// (here at the old 5 s cadence of the connection check; quiet_tray.test.mjs has the hidden pause).
describe('status reports while the window is hidden', { timeout: 120000 }, () => {
  let run;
  let server;
  let app;
  let page;
  const STATUS = ['connection-status', 'user-idle'];

  before(async () => {
    run = await startProbedProgram({ probe_interval_hidden_ms: 5000 });
    ({ server, app, page } = run);
    await page.evaluate((names) => {
      window.__heard = [];
      for (const name of names) window.__QUORVEL__.listen(name, (event) => window.__heard.push({ name, at: Date.now(), payload: event.payload }));
    }, STATUS);
    await page.evaluate(() => window.__QUORVEL__.emit('frontend-ready'));
  }, { timeout: 60000 });

  after(async () => { await run?.stop(); }, { timeout: 30000 });

  test('reach the page while it is shown, wait while it is hidden, and come back as the latest of each', async () => {
    const shown = await app.waitForWindowViewable();
    await waitFor(async () => {
      const heard = await page.evaluate(() => window.__heard);
      return STATUS.every((name) => heard.some((e) => e.name === name)) ? heard : null;
    }, { timeout: 20000, interval: 250, what: 'both status events while the window is shown' });

    await app.display.requestClose(shown.id);
    await app.waitForWindowHidden(shown.id);
    const hiddenAt = await page.evaluate(() => Date.now());
    const checksBefore = server.count(probe.path);
    // Three rounds of both reports.
    await new Promise((resolve) => setTimeout(resolve, 16000));
    const whileHidden = await page.evaluate((since) => window.__heard.filter((e) => e.at > since + 500), hiddenAt);
    assert.deepEqual(whileHidden.map((e) => e.name), [], 'the hidden page was sent status reports');
    assert.ok(server.count(probe.path) >= checksBefore + 2, 'the connection checks went on while the window was hidden');
    assert.match(app.ownLog(), /\[INFO\] Idle monitor: User became idle/, 'the idle monitor went on while the window was hidden');

    const relaunch = await app.launchAgain([]);
    assert.equal(relaunch.code, 0, relaunch.stderr);
    await app.waitForWindowViewable();
    const back = await waitFor(async () => {
      const heard = await page.evaluate((since) => window.__heard.filter((e) => e.at > since + 500), hiddenAt);
      return STATUS.every((name) => heard.some((e) => e.name === name)) ? heard : null;
    }, { timeout: 10000, interval: 100, what: 'the status events once the window is shown again' });
    const shownAt = back[0].at;
    // The first ones after the show are one of each, and each the latest: not the first report
    // made after the hide, nor older than the last round.
    const first = back.filter((e) => e.at - shownAt < 300);
    assert.deepEqual(first.map((e) => e.name).sort(), [...STATUS].sort(), JSON.stringify(first));
    // The idle monitor reports at the crossings the X server tells of, so its latest is the
    // walk-away made while the window was hidden.
    const newest = { 'connection-status': hiddenAt + 10000, 'user-idle': hiddenAt };
    for (const e of first) {
      assert.ok(e.payload.checkedAtMs > newest[e.name], `${e.name} held back an old report: ${JSON.stringify(e.payload)}`);
      assert.ok(e.payload.checkedAtMs <= shownAt);
    }
    assert.equal(first.find((e) => e.name === 'user-idle').payload.isIdle, true);
  });
});
