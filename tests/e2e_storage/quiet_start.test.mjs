// A clean start says nothing it need not: the program started as a shop's computer starts it
// (a reachable keyring, servers that answer, no DevTools endpoint, no page attached) writes no
// WARN or ERROR line to either log, no warning in the page's console, and nothing to standard
// error. This file runs inside tests/support/with-keyring.sh for the keyring.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { shippedProbe, startHttpsServer } from '../support/https_server.mjs';
import { XDisplay, handOver, launchApp } from '../e2e/harness.mjs';

const OPENED = /^\d+ \[INFO\] DB key db_is_new: true$/m;

describe('a clean start', { timeout: 120000 }, () => {
  let work;
  let display;
  let server;
  let app;

  before(async () => {
    assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'run through tests/support/with-keyring.sh');
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-quiet-'));
    display = await XDisplay.start({ dir: work });
    server = await startHttpsServer(path.join(work, 'server'));
    const probe = shippedProbe();
    handOver(work);
    server.routes({
      [probe.path]: { ...probe.route, date_offset_s: 0 },
      '/Quorvel/latest.json': { status: 204 },
      '/ZELBOPOS/.latest.json': { status: 404 },
      '/ZELBOOffice/.latest.json': { status: 404 },
    });
    app = await launchApp({
      display,
      attach: false,
      env: { DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS, QTWEBENGINE_REMOTE_DEBUGGING: undefined },
      config: {
        probe_url: server.url(probe.path), updater_endpoint: server.url('/Quorvel/latest.json'),
        distribution_base_url: server.url(''), tls_extra_ca_file: server.caFile,
      },
    });
    await app.waitForWindowViewable({ timeout: 30000 });
    // The database opens after the window; the monitors and the update check have run by then.
    await app.waitForLog(OPENED, { timeout: 60000 });
    await app.waitForLog(/\[INFO\]\[quorvel_lib::app_log\] Disk monitor: disk ok/, { log: 'shell', timeout: 10000 });
  }, { timeout: 90000 });

  after(async () => {
    await app?.stop();
    await server?.stop();
    await display?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  }, { timeout: 30000 });

  test('writes no warning to its logs or the page console, and nothing to standard error', () => {
    // The shell log holds the own log's lines and the page's console lines too.
    const warnings = app.shellLog().split('\n').filter((line) => /\]\[(WARN|ERROR)\]\[/.test(line));
    assert.deepEqual(warnings, []);
    assert.equal(app.stderr(), '');
  });
});
