// The real program with a real Secret Service (this file runs inside tests/support/with-keyring.sh):
// it opens its encrypted database by itself after start, and a setting written through the page
// bridge is there again after a restart on the same data.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { copyStorageFiles } from './storage_files.mjs';
import { APP_IDENTIFIER, XDisplay, launchApp } from '../e2e/harness.mjs';

const keyring = { DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS };
const OPENED = (isNew) => new RegExp(`^\\d+ \\[INFO\\] DB key db_is_new: ${isNew}$`, 'm');

async function invoke(page, cmd, args = {}) {
  return page.evaluate(async ([c, a]) => {
    try {
      return { ok: true, value: await window.__QUORVEL__.invoke(c, a) };
    } catch (error) {
      return { ok: false, error: String(error) };
    }
  }, [cmd, args]);
}

describe('the encrypted settings database in the real program', { timeout: 240000 }, () => {
  let display;
  let saved;

  before(async () => {
    assert.ok(keyring.DBUS_SESSION_BUS_ADDRESS, 'run through tests/support/with-keyring.sh');
    display = await XDisplay.start();
    saved = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'quorvel-e2e-storage-'));
  }, { timeout: 20000 });

  after(async () => {
    await display?.stop();
    if (saved) fs.rmSync(saved, { recursive: true, force: true });
  }, { timeout: 20000 });

  test('first run: the database opens by itself and takes a setting through the bridge', async () => {
    const app = await launchApp({ display, env: keyring });
    try {
      await app.waitForWindowViewable({ timeout: 30000 });
      // Key derivation runs on the runtime after the window is up: scrypt takes seconds.
      await app.waitForLog(OPENED('true'), { timeout: 60000 });
      const localDir = path.join(app.dirs.data, APP_IDENTIFIER);
      // "db_is_new" is logged before the connection is installed: wait for the command to work.
      let written;
      for (let i = 0; i < 100; i++) {
        written = await invoke(app.page, 'settings_set', { settKey: 'ui.language', settVal: '"de"' });
        if (written.ok || written.error !== 'DB not opened') break;
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.deepEqual(written, { ok: true, value: null }, app.diagnostics());
      assert.deepEqual(await invoke(app.page, 'settings_get', { settKey: 'ui.language' }), { ok: true, value: '"de"' });
      assert.doesNotMatch(app.ownLog(), /\[WARN\] DB open at start-up failed/);

      const vault = fs.readFileSync(path.join(localDir, '.vault.hold'));
      assert.ok(vault.length >= 173);
      assert.equal(vault.subarray(0, 7).toString('latin1'), 'PARTI\x03\x00');
      const db = fs.readFileSync(path.join(localDir, '.local.db'));
      assert.notEqual(db.subarray(0, 15).toString('latin1'), 'SQLite format 3');

      // End the program, then keep its vault and database for the next start.
      app.signal('SIGTERM');
      assert.deepEqual(await app.waitForExit(), { code: 0, signal: null }, app.diagnostics());
      copyStorageFiles(localDir, saved);
    } finally {
      await app.stop();
    }
  });

  test('second run on the same data: the setting is read back', async () => {
    assert.ok(fs.existsSync(path.join(saved, '.vault.hold')), 'the first run kept its files');
    const app = await launchApp({
      display,
      env: keyring,
      prepare: (dirs) => {
        copyStorageFiles(saved, path.join(dirs.data, APP_IDENTIFIER));
      },
    });
    try {
      await app.waitForLog(OPENED('false'), { timeout: 60000 });
      let read;
      for (let i = 0; i < 100; i++) {
        read = await invoke(app.page, 'settings_get', { settKey: 'ui.language' });
        if (read.ok || read.error !== 'DB not opened') break;
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.deepEqual(read, { ok: true, value: '"de"' }, app.diagnostics());
      assert.doesNotMatch(app.ownLog(), /\[WARN\] DB open at start-up failed/);
    } finally {
      await app.stop();
    }
  });
});
