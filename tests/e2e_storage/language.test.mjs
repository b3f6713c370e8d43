// The interface language in the real program with a real Secret Service (this file runs inside
// tests/support/with-keyring.sh): a language chosen in Settings is stored and shown, the stored
// one is applied at the next start once the database is open, and a keyring that is locked at
// start is reported as locked, and the database opens when the window is shown after unlocking.
// A language chosen in Settings that is not the system's is the one the next start paints from the
// moment its window shows, also while the keyring is locked (pictures of the screen are kept).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { copyStorageFiles } from './storage_files.mjs';
import { APP_IDENTIFIER, XDisplay, launchApp, waitFor } from '../e2e/harness.mjs';
import { assertFirstScreenIn, firstScreenIn } from '../e2e/screen_check.mjs';

const keyring = { DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS };
const STORAGE_TESTS = process.env.QUORVEL_STORAGE_TESTS
  || fileURLToPath(new URL('../../build/debug/tests/quorvel_storage_tests', import.meta.url));
const ENGLISH = ['Overview', 'Login & account', 'Backups & storage', 'Install & update', 'Licenses & status', 'Preferences'];
const SLOVENIAN = ['Pregled', 'Prijava in račun', 'Varnostne kopije in hramba', 'Namestitev in posodobitve', 'Licence in stanje', 'Možnosti'];
const LOCKED = /\[WARN\] DB open at start-up failed: keystead error: Keychain error: the keyring that holds the master key is locked/;

const catalogue = (code) => JSON.parse(fs.readFileSync(new URL(`../../ui/src/i18n/locales/${code}.json`, import.meta.url), 'utf8'));
const SLOVENIAN_SYSTEM = { LC_ALL: undefined, LC_MESSAGES: undefined, LANG: 'sl_SI.UTF-8' };

const subtitles = (page) => page.$$eval('nav.sidebar .subtitle', (els) => els.map((e) => e.textContent.trim()));

async function waitForSubtitles(app, expected, what) {
  await waitFor(async () => JSON.stringify(await subtitles(app.page)) === JSON.stringify(expected), {
    timeout: 60000,
    what,
  }).catch(async (err) => {
    throw new Error(`${err.message}; shown: ${JSON.stringify(await subtitles(app.page))}\n${app.diagnostics()}`);
  });
}

function keyringControl(action) {
  return new Promise((resolve, reject) => {
    execFile(STORAGE_TESTS, [`--${action}-keyring`], { timeout: 20000 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${action} the keyring: ${stderr || err.message}`));
      else resolve();
    });
  });
}

describe('the interface language in the real program', { timeout: 300000 }, () => {
  let display;
  let saved;
  // The files of a run that chose Serbian on a Slovenian system: the storage and the plain copy.
  let savedSerbian;

  // Starts the program on the files the first run kept.
  const launchOnSaved = () => launchApp({
    display,
    env: keyring,
    prepare: (dirs) => {
      copyStorageFiles(saved, path.join(dirs.data, APP_IDENTIFIER));
    },
  });

  before(async () => {
    assert.ok(keyring.DBUS_SESSION_BUS_ADDRESS, 'run through tests/support/with-keyring.sh');
    assert.ok(fs.existsSync(STORAGE_TESTS), `${STORAGE_TESTS} locks and unlocks the keyring; build it first`);
    display = await XDisplay.start();
    saved = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'quorvel-e2e-language-'));
    savedSerbian = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'quorvel-e2e-language-sr-'));
  }, { timeout: 20000 });

  after(async () => {
    await keyringControl('unlock').catch(() => {});
    await display?.stop();
    if (saved) fs.rmSync(saved, { recursive: true, force: true });
    if (savedSerbian) fs.rmSync(savedSerbian, { recursive: true, force: true });
  }, { timeout: 30000 });

  test('choosing Slovenščina in Settings stores it and switches the sidebar', async () => {
    const app = await launchApp({ display, env: keyring });
    try {
      await app.waitForWindowViewable({ timeout: 30000 });
      // Settings can store a choice only once the database is open.
      await waitFor(() => app.page.evaluate(() => window.__QUORVEL__.invoke('settings_get', { settKey: 'ui.language' }).then(() => true, () => false)), {
        timeout: 60000, what: 'the database to be open',
      });
      assert.deepEqual(await subtitles(app.page), ENGLISH);
      await app.page.click('a.nav-link[href="#/settings"]');
      await app.page.waitForSelector('#language-select:not([disabled])', { timeout: 15000 });
      await app.page.selectOption('#language-select', 'sl');
      await waitForSubtitles(app, SLOVENIAN, 'Slovenian subtitles after the choice');
      assert.equal(await app.page.evaluate(() => window.__QUORVEL__.invoke('settings_get', { settKey: 'ui.language' })), '"sl"');

      app.signal('SIGTERM');
      assert.deepEqual(await app.waitForExit(), { code: 0, signal: null }, app.diagnostics());
      const localDir = path.join(app.dirs.data, APP_IDENTIFIER);
      copyStorageFiles(localDir, saved);
    } finally {
      await app.stop();
    }
  });

  test('after a restart the sidebar is Slovenian once the database is open, also in a page loaded later', async () => {
    assert.ok(fs.existsSync(path.join(saved, '.vault.hold')), 'the first run kept its files');
    const app = await launchOnSaved();
    try {
      await waitForSubtitles(app, SLOVENIAN, 'Slovenian subtitles after the start');
      assert.match(app.ownLog(), /\[INFO\] DB key db_is_new: false/);
      // A page loaded after "db-opened" asks whether the database is open.
      await app.page.reload();
      await waitForSubtitles(app, SLOVENIAN, 'Slovenian subtitles in the reloaded page');
    } finally {
      await app.stop();
    }
  });

  test('a keyring locked at start is reported as locked; the database opens when the window is shown after unlocking', async () => {
    await keyringControl('lock');
    const app = await launchOnSaved();
    try {
      const shown = await app.waitForWindowViewable({ timeout: 30000 });
      await app.waitForLog(LOCKED, { timeout: 60000 });
      assert.doesNotMatch(app.ownLog(), /Keychain master key is missing/);
      assert.deepEqual(await subtitles(app.page), ENGLISH);
      assert.equal(await app.page.evaluate(() => window.__QUORVEL__.invoke('db_is_open')), false);

      await keyringControl('unlock');
      // Hidden to the tray, then brought back by a second launch: the window is shown again.
      await app.display.requestClose(shown.id);
      await app.waitForWindowHidden(shown.id);
      const second = await app.launchAgain();
      assert.equal(second.code, 0, second.stderr);
      await app.waitForWindowViewable({ timeout: 15000 });
      await app.waitForLog(/\[INFO\] DB opened on another attempt \(window\)/, { timeout: 60000 });
      await waitForSubtitles(app, SLOVENIAN, 'Slovenian subtitles once the database opened');
      assert.equal(app.ownLog().match(/\[WARN\] DB open at start-up failed/g)?.length, 1, app.diagnostics());
    } finally {
      await app.stop();
    }
  });

  // Starts the program on a Slovenian system with the files the Serbian run kept.
  const launchOnSerbian = () => launchApp({
    display,
    env: { ...keyring, ...SLOVENIAN_SYSTEM },
    prepare: (dirs) => {
      const local = path.join(dirs.data, APP_IDENTIFIER);
      copyStorageFiles(savedSerbian, local);
      fs.copyFileSync(path.join(savedSerbian, 'language'), path.join(local, 'language'));
    },
  });

  test('choosing Srpski in Settings on a Slovenian system: the next start is Serbian the moment its window shows', async () => {
    const app = await launchApp({ display, env: { ...keyring, ...SLOVENIAN_SYSTEM } });
    try {
      await assertFirstScreenIn(app, 'first-sight-sl-before-the-choice', 'sl', catalogue('sl'));
      await waitFor(() => app.page.evaluate(() => window.__QUORVEL__.invoke('settings_get', { settKey: 'ui.language' }).then(() => true, () => false)), {
        timeout: 60000, what: 'the database to be open',
      });
      await app.page.click('a.nav-link[href="#/settings"]');
      await app.page.waitForSelector('#language-select:not([disabled])', { timeout: 15000 });
      await app.page.selectOption('#language-select', { label: 'Srpski' });
      await waitForSubtitles(app, firstScreenIn('sr', catalogue('sr')).subtitles, 'Serbian subtitles after the choice');
      app.signal('SIGTERM');
      assert.deepEqual(await app.waitForExit(), { code: 0, signal: null }, app.diagnostics());
      copyStorageFiles(app.appDataDir, savedSerbian);
      fs.copyFileSync(path.join(app.appDataDir, 'language'), path.join(savedSerbian, 'language'));
    } finally {
      await app.stop();
    }

    const again = await launchOnSerbian();
    try {
      await assertFirstScreenIn(again, 'first-sight-sr-after-the-choice', 'sr', catalogue('sr'));
    } finally {
      await again.stop();
    }
  });

  test('the chosen Serbian is there the moment the window shows while the keyring is locked at start', async () => {
    assert.ok(fs.existsSync(path.join(savedSerbian, 'language')), 'the Serbian run kept its files');
    await keyringControl('lock');
    try {
      const app = await launchOnSerbian();
      try {
        await assertFirstScreenIn(app, 'first-sight-sr-keyring-locked', 'sr', catalogue('sr'));
        // The database really stayed shut: the language came without it.
        await app.waitForLog(LOCKED, { timeout: 60000 });
        assert.equal(await app.page.evaluate(() => window.__QUORVEL__.invoke('db_is_open')), false);
      } finally {
        await app.stop();
      }
    } finally {
      await keyringControl('unlock');
    }
  });
});
