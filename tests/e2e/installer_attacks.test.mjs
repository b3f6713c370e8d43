// What another program, another user or the page itself can do to the installer flow and to the
// page's reach, tried on the real program: the HTTPS test server on 127.0.0.1, installers signed
// now with a test CA, a `wine` first on PATH that records the SHA-256 and the modes of the file it
// is asked to start, a shared sticky temporary folder, umask 000, another uid (setpriv), a UI
// folder with a link leading out, and a real Secret Service for the database rows.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { makeCodeSigning } from '../support/code_signing.mjs';
import { startHttpsServer } from '../support/https_server.mjs';
import { tinyPe } from '../support/tiny_pe.mjs';
import { QUORVEL_BIN, handOver, launchApp, waitFor } from './harness.mjs';

const WITH_KEYRING = fileURLToPath(new URL('../support/with-keyring.sh', import.meta.url));
const UI_DIST = process.env.QUORVEL_UI_DIST || path.join(path.dirname(QUORVEL_BIN), 'ui-dist');
const NOBODY = 65534;

function settle(page, name, args) {
  return page.evaluate(async ([n, a]) => {
    try {
      return { resolved: await window.__QUORVEL__.invoke(n, a) };
    } catch (err) {
      return { rejected: String(err) };
    }
  }, [name, args]);
}

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// One CA, two publishers below it: the one the shop expects and another one.
function makeSigners(dir) {
  const signing = makeCodeSigning(dir, 'Quorvel E2E Publisher');
  return { ca: signing.ca, sign: { expected: signing.sign, other: signing.addPublisher('Quorvel E2E Other Publisher') } };
}

// A real Secret Service of its own (tests/support/with-keyring.sh), kept up while the rows run.
async function startKeyring() {
  const proc = spawn(WITH_KEYRING, ['--as-test-user', 'sh', '-c', 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec sleep 100000'],
    { stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  const lines = readline.createInterface({ input: proc.stdout });
  const address = await new Promise((resolve) => {
    lines.once('line', resolve);
    proc.once('exit', () => resolve(''));
  });
  return { address, stop: () => { try { process.kill(-proc.pid, 'SIGTERM'); } catch { /* gone */ } } };
}

function canSwitchUser() {
  if (process.getuid() !== 0) return 'needs root to act as another user (setpriv)';
  try {
    execFileSync('setpriv', ['--reuid', String(NOBODY), '--regid', String(NOBODY), '--clear-groups', 'true']);
    return null;
  } catch {
    return 'setpriv is missing or cannot switch to uid 65534';
  }
}

describe('installer and page attacks', { timeout: 300000 }, () => {
  let work;
  let server;
  let app;
  let keyring;
  let shared;
  let wineLog;
  const files = {};
  let baseRoutes;
  let cas;

  // What the recording wine saw since `from`: one object per start.
  const starts = (from = 0) => (fs.existsSync(wineLog) ? fs.readFileSync(wineLog, 'utf8') : '')
    .split('\n').filter(Boolean).slice(from)
    .map((line) => {
      const [hash, fileMode, dirMode, ...rest] = line.split(' ');
      return { hash, fileMode: parseInt(fileMode, 8), dirMode: parseInt(dirMode, 8), file: rest.join(' ') };
    });
  const startCount = () => starts().length;
  const named = (hash) => Object.entries(files).find(([, f]) => f.hash === hash)?.[0] ?? `unknown ${hash}`;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-attacks-'));
    server = await startHttpsServer(path.join(work, 'server'));
    const signers = makeSigners(work);
    for (const [key, tag, signer] of [['signed', 1, 'expected'], ['other', 2, 'other'], ['unsigned', 3, null]]) {
      const raw = path.join(work, `${key}-raw.exe`);
      const out = path.join(work, `${key}.exe`);
      fs.writeFileSync(raw, tinyPe(tag));
      if (signer) signers.sign[signer](raw, out);
      else fs.copyFileSync(raw, out);
      files[key] = { path: out, hash: sha256(out) };
    }
    cas = path.join(work, 'cas.pem');
    fs.writeFileSync(cas, fs.readFileSync(server.caFile, 'utf8') + fs.readFileSync(signers.ca, 'utf8'));
    const manifest = (url) => ({ body: JSON.stringify({ versionNumber: '9.0.0', versionLabel: '9000', platforms: { windows: { url } } }) });
    // Both applications' installers end in the same file name; Office's is unsigned and comes
    // a little later, while the first installer is being started.
    baseRoutes = {
      '/ZELBOPOS/.latest.json': manifest(server.url('/pos/ZELBOPOS-Setup.exe')),
      '/ZELBOOffice/.latest.json': manifest(server.url('/office/ZELBOPOS-Setup.exe')),
      '/pos/ZELBOPOS-Setup.exe': { body_file: files.signed.path },
      '/office/ZELBOPOS-Setup.exe': { body_file: files.unsigned.path, delay_ms: 600 },
    };
    server.routes(baseRoutes);

    // wine takes its time to start, as the real one does; then it records what it was given.
    const bin = path.join(work, 'bin');
    fs.mkdirSync(bin);
    wineLog = path.join(work, 'wine-started.txt');
    fs.writeFileSync(path.join(bin, 'wine'), [
      '#!/bin/sh',
      'sleep 1.5',
      `line="$(sha256sum "$1" | cut -d' ' -f1) $(stat -c %a "$1") $(stat -c %a "$(dirname "$1")") $1"`,
      `printf '%s\\n' "$line" >> '${wineLog}'`,
      '',
    ].join('\n'), { mode: 0o755 });

    handOver(work);
    // The temporary folder is shared with other users, as /tmp is, and is root's as /tmp is.
    shared = path.join(work, 'shared-tmp');
    fs.mkdirSync(shared);
    fs.chmodSync(work, 0o755);
    fs.chmodSync(shared, 0o1777);

    // The page's files come from a folder that holds a link to a file elsewhere.
    const ui = path.join(work, 'ui');
    fs.cpSync(UI_DIST, ui, { recursive: true });
    fs.symlinkSync('/etc/passwd', path.join(ui, 'leak.txt'));

    keyring = await startKeyring();
    const oldUmask = process.umask(0o000);
    try {
      app = await launchApp({
        config: { distribution_base_url: server.url(''), tls_extra_ca_file: cas, ui_dir: ui },
        env: {
          PATH: `${bin}:${process.env.PATH}`,
          TMPDIR: shared,
          WINEPREFIX: path.join(work, 'wine'),
          ...(keyring.address ? { DBUS_SESSION_BUS_ADDRESS: keyring.address } : {}),
        },
      });
    } finally {
      process.umask(oldUmask);
    }
    await app.waitForWindowViewable({ timeout: 30000 });
  }, { timeout: 120000 });

  after(async () => {
    await app?.stop();
    keyring?.stop();
    await server?.stop();
    if (work && !process.env.QUORVEL_E2E_KEEP) fs.rmSync(work, { recursive: true, force: true });
  }, { timeout: 30000 });

  test('two installs whose installers share a file name: only the verified file is started', async () => {
    const from = startCount();
    const [pos, office] = await Promise.all([
      settle(app.page, 'apps_install', { id: 'zelbopos' }),
      new Promise((r) => setTimeout(r, 50)).then(() => settle(app.page, 'apps_install', { id: 'zelbooffice' })),
    ]);
    assert.deepEqual(pos, { resolved: null }, app.diagnostics());
    assert.match(office.rejected ?? '', /signature could not be verified/);
    await waitFor(() => starts(from).length >= 1, { timeout: 10000, what: 'wine to record its start' });
    await new Promise((r) => setTimeout(r, 2500));  // a second start would have shown by now
    assert.deepEqual(starts(from).map((s) => named(s.hash)), ['signed']);
    assert.ok(starts(from)[0].file.startsWith(`${shared}/quorvel-download-`), starts(from)[0].file);
  });

  test('umask 000: the started installer and its folder are the user\'s alone', async () => {
    const [start] = starts();
    assert.ok(start, 'an installer was started in the row before');
    assert.equal(start.fileMode & 0o077, 0, `file mode ${start.fileMode.toString(8)}`);
    assert.equal(start.dirMode, 0o700, `folder mode ${start.dirMode.toString(8)}`);
  });

  test('a name planted in the shared temporary folder by another user does not block the install', async (t) => {
    const why = canSwitchUser();
    if (why) return t.skip(why);
    const planted = path.join(shared, 'ZELBOPOS-Setup.exe');
    fs.rmSync(planted, { recursive: true, force: true });
    execFileSync('setpriv', ['--reuid', String(NOBODY), '--regid', String(NOBODY), '--clear-groups', 'mkdir', planted]);
    assert.equal(fs.statSync(planted).uid, NOBODY);
    const from = startCount();
    assert.deepEqual(await settle(app.page, 'apps_install', { id: 'zelbopos' }), { resolved: null }, app.diagnostics());
    await waitFor(() => starts(from).length >= 1, { timeout: 10000, what: 'wine to record its start' });
    assert.deepEqual(starts(from).map((s) => named(s.hash)), ['signed']);
    assert.ok(fs.statSync(planted).isDirectory() && fs.statSync(planted).uid === NOBODY, 'the other user\'s entry is left alone');
  });

  test('ui_dir serves nothing from outside its folder', async () => {
    const passwd = fs.readFileSync('/etc/passwd', 'utf8').split('\n')[0];
    // Qt WebEngine 6.4 offers fetch() for its own schemes only; a frame loads them as a page would.
    const load = (urls) => app.page.evaluate(async (list) => Promise.all(list.map((u) => new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.style.display = 'none';
      const done = (text) => { frame.remove(); resolve({ url: u, text }); };
      frame.onload = () => done(frame.contentDocument?.documentElement?.innerText ?? '');
      frame.onerror = () => done('');
      setTimeout(() => done('(no answer)'), 5000);
      frame.src = u;
      document.body.appendChild(frame);
    }))), urls);
    const loaded = await load([
      'app://localhost//etc/passwd',
      'app://localhost///etc/passwd',
      'app://localhost/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd',
      'app://localhost/..%2f..%2f..%2f..%2fetc/passwd',
      'app://localhost/leak.txt',
    ]);
    for (const f of loaded) assert.ok(!f.text.includes(passwd), `${f.url} served /etc/passwd`);
    // The page's own files are still served, and the frames did load (this is no empty check).
    const [asset] = await load([`app://localhost/assets/${fs.readdirSync(path.join(UI_DIST, 'assets')).find((n) => n.endsWith('.css'))}`]);
    assert.ok(asset.text.length > 0 && asset.text !== '(no answer)', JSON.stringify(asset).slice(0, 200));
  });

  test('db_exec refuses ATTACH, sqlcipher_export and rekey; the settings stay encrypted and readable', async (t) => {
    if (!keyring.address) return t.skip('no Secret Service could be started (tests/support/with-keyring.sh)');
    let written;
    await waitFor(async () => {
      written = await settle(app.page, 'settings_set', { settKey: 'ui.language', settVal: '"de"' });
      return written.rejected !== 'DB not opened';
    }, { timeout: 60000, what: 'the database to open' });
    assert.deepEqual(written, { resolved: null }, app.diagnostics());
    const plain = path.join(work, 'plain.db');
    const rows = [
      [`ATTACH DATABASE '${plain}' AS plain KEY ''`, /^Refused: .*attach/],
      ["SELECT sqlcipher_export('plain')", /^Refused: .*sqlcipher_export/],
      ["PRAGMA rekey = 'chosen by the page'", /^Refused: .*PRAGMA rekey/],
      ["PRAGMA key = 'chosen by the page'", /^Refused: .*PRAGMA key/],
    ];
    for (const [sql, refusal] of rows) {
      const outcome = await settle(app.page, 'db_exec', { sql });
      assert.match(outcome.rejected ?? JSON.stringify(outcome), refusal, sql);
    }
    assert.ok(!fs.existsSync(plain) || !fs.readFileSync(plain).includes('ui.language'), 'the settings were exported in clear');
    assert.deepEqual(await settle(app.page, 'settings_get', { settKey: 'ui.language' }), { resolved: '"de"' });
    // What the page is meant to do still works.
    assert.deepEqual(await settle(app.page, 'db_exec', { sql: "UPDATE settings SET sett_val = '\"en\"' WHERE sett_key = 'ui.language'" }),
      { resolved: 1 });
  });

  test('with installer_publishers set, another publisher\'s signed installer is refused, naming the signer', async () => {
    await app.stop();
    app = null;
    server.routes({ ...baseRoutes, '/pos/ZELBOPOS-Setup.exe': { body_file: files.other.path } });
    app = await launchApp({
      config: { distribution_base_url: server.url(''), tls_extra_ca_file: cas, installer_publishers: ['Quorvel E2E Publisher'] },
      env: { PATH: `${path.join(work, 'bin')}:${process.env.PATH}`, WINEPREFIX: path.join(work, 'wine') },
    });
    await app.waitForWindowViewable({ timeout: 30000 });
    const from = startCount();
    const outcome = await settle(app.page, 'apps_install', { id: 'zelbopos' });
    assert.match(outcome.rejected ?? JSON.stringify(outcome), /was not started: it is signed by "Quorvel E2E Other Publisher" \(SHA-256 [0-9a-f]{64}\)/);
    await new Promise((r) => setTimeout(r, 2500));
    assert.deepEqual(starts(from), []);
    // The expected publisher's installer still starts.
    server.routes(baseRoutes);
    assert.deepEqual(await settle(app.page, 'apps_install', { id: 'zelbopos' }), { resolved: null }, app.diagnostics());
    await waitFor(() => starts(from).length >= 1, { timeout: 10000, what: 'wine to record its start' });
    assert.deepEqual(starts(from).map((s) => named(s.hash)), ['signed']);
  });
});
