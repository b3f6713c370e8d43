// The plain copy of the language choice in the real program with a real Secret Service (this file
// runs inside tests/support/with-keyring.sh): a choice stored through the settings commands is
// copied into the local data folder at once and the tray follows it; the database's record wins
// over a copy that says otherwise; and a copy gives the page and the tray the owner's language
// while the keyring is locked and the database cannot open.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { copyStorageFiles } from './storage_files.mjs';
import { APP_IDENTIFIER, XDisplay, launchApp, waitFor } from '../e2e/harness.mjs';
import { trayLanguages } from '../e2e/tray_log.mjs';

const keyring = { DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS };
const STORAGE_TESTS = process.env.QUORVEL_STORAGE_TESTS
  || fileURLToPath(new URL('../../build/debug/tests/quorvel_storage_tests', import.meta.url));
const LOCKED = /\[WARN\] DB open at start-up failed: keystead error: Keychain error: the keyring that holds the master key is locked/;


// The tray is in a language once its last state's menu is; each change of language counts once.
const waitForTrayIn = (app, code, timeout) =>
  waitFor(() => trayLanguages(app.shellLog()).at(-1) === code, { timeout, what: `the tray in "${code}"` });
const trayChangesTo = (app, code) => trayLanguages(app.shellLog()).filter((spoken) => spoken === code).length;

const copyFile = (app) => path.join(app.appDataDir, 'language');
const readCopy = (app) => (fs.existsSync(copyFile(app)) ? fs.readFileSync(copyFile(app), 'utf8') : '<none>');

const invoke = (page, cmd, args) => page.evaluate(([c, a]) => window.__QUORVEL__.invoke(c, a), [cmd, args]);

function keyringControl(action) {
  return new Promise((resolve, reject) => {
    execFile(STORAGE_TESTS, [`--${action}-keyring`], { timeout: 20000 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${action} the keyring: ${stderr || err.message}`));
      else resolve();
    });
  });
}

async function waitForDatabase(app) {
  await waitFor(() => app.page.evaluate(() => window.__QUORVEL__.invoke('settings_get', { settKey: 'ui.language' }).then(() => true, () => false)), {
    timeout: 60000, what: 'the database to be open',
  });
}

describe('the plain copy of the language choice in the real program', { timeout: 300000 }, () => {
  let display;
  let saved;

  // Starts the program on the storage files (and the copy, when given) a run kept.
  const launchOnSaved = (env, copy) => launchApp({
    display,
    env: { ...keyring, LC_ALL: undefined, LC_MESSAGES: undefined, ...env },
    prepare: (dirs) => {
      const local = path.join(dirs.data, APP_IDENTIFIER);
      copyStorageFiles(saved, local);
      if (copy !== undefined) fs.writeFileSync(path.join(local, 'language'), copy);
    },
  });

  before(async () => {
    assert.ok(keyring.DBUS_SESSION_BUS_ADDRESS, 'run through tests/support/with-keyring.sh');
    assert.ok(fs.existsSync(STORAGE_TESTS), `${STORAGE_TESTS} locks and unlocks the keyring; build it first`);
    display = await XDisplay.start();
    saved = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'quorvel-e2e-language-copy-'));
  }, { timeout: 20000 });

  after(async () => {
    await keyringControl('unlock').catch(() => {});
    await display?.stop();
    if (saved) fs.rmSync(saved, { recursive: true, force: true });
  }, { timeout: 30000 });

  test('storing Serbian through settings_set writes the copy and puts the tray in Serbian at once', async () => {
    const app = await launchApp({ display, env: { ...keyring, LANG: 'sl_SI.UTF-8' } });
    try {
      assert.equal(await app.page.evaluate(() => window.__QUORVEL__.language), 'sl');
      await waitForTrayIn(app, 'sl', 30000);
      await waitForDatabase(app);
      // A first run without a stored choice leaves the copy unwritten: the system decides.
      assert.equal(readCopy(app), '<none>');

      assert.equal(await invoke(app.page, 'settings_set', { settKey: 'ui.language', settVal: '"sr"' }), null);
      assert.equal(readCopy(app), 'sr', 'the copy is written before the command answers');
      await waitForTrayIn(app, 'sr', 10000);
      await app.waitForLog(/\[INFO\] Language: sr \(stored in Settings\)$/m);

      // A value the page does not offer changes neither.
      assert.equal(await invoke(app.page, 'settings_set_json', { settKey: 'ui.language', settVal: 'de' }), null);
      assert.equal(readCopy(app), 'sr');
      assert.equal(await invoke(app.page, 'settings_set_json', { settKey: 'ui.language', settVal: 'sr' }), null);

      app.signal('SIGTERM');
      assert.deepEqual(await app.waitForExit(), { code: 0, signal: null }, app.diagnostics());
      copyStorageFiles(app.appDataDir, saved);
    } finally {
      await app.stop();
    }
  });

  test('the record in the database replaces a copy that says otherwise once the database opens', async () => {
    assert.ok(fs.existsSync(path.join(saved, '.local.db')), 'the first run kept its files');
    const app = await launchOnSaved({ LANG: 'sl_SI.UTF-8' }, 'en');
    try {
      // Before the database opens, the copy decides.
      assert.equal(await app.page.evaluate(() => window.__QUORVEL__.language), 'en');
      await waitForTrayIn(app, 'en', 30000);
      await app.waitForLog(/\[INFO\] Language: sr \(the record in the database; the plain copy said otherwise\)$/m, { timeout: 60000 });
      assert.equal(readCopy(app), 'sr');
      await waitForTrayIn(app, 'sr', 10000);
      assert.equal(trayChangesTo(app, 'sr'), 1, app.shellLog());
    } finally {
      await app.stop();
    }
  });

  test('with the keyring locked, the copy still gives the page and the tray the chosen language', async () => {
    await keyringControl('lock');
    const app = await launchOnSaved({ LANG: 'C' }, 'sr');
    try {
      await app.waitForLog(LOCKED, { timeout: 60000 });
      assert.equal(await app.page.evaluate(() => window.__QUORVEL__.invoke('db_is_open')), false);
      assert.equal(await app.page.evaluate(() => window.__QUORVEL__.language), 'sr');
      assert.equal(trayChangesTo(app, 'sr'), 1, app.shellLog());
      assert.equal(readCopy(app), 'sr');
    } finally {
      await app.stop();
      await keyringControl('unlock');
    }
  });
});
