// The failure texts the page sorts into kinds (ui/src/state/failures.ts), made by the real
// program: each scenario below brings about one failure and checks that the text the page gets
// still matches its row in ui/src/state/failure_texts.json, the table the page's own test
// classifies. When the program words a failure differently, its row fails here and gets the new
// text, and the page's test then says whether the new text still lands in the right kind.
//
// What makes the failures: the HTTPS test server with its CA trusted, a second one whose CA
// nobody trusts, small servers of this file's own that misbehave below HTTP, installers signed
// now (by the listed publisher, by another one, under an untrusted CA, with an expired
// certificate), a 4 MiB tmpfs as the temporary folder, and a real Secret Service.
//
// Rows "from": "libcurl" are curl_easy_strerror's words, which the program passes on when
// libcurl leaves its error buffer empty; they are read from the libcurl the program loads.
// Rows "from": "windows" were printed by the WinHTTP client under Wine and are not made here.
// To see the text behind a row that fails, the failure message quotes what the program said.
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import tls from 'node:tls';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { makeCodeSigning } from '../support/code_signing.mjs';
import { startHttpsServer } from '../support/https_server.mjs';
import { tinyPe } from '../support/tiny_pe.mjs';
import { handOver, launchApp, settle, testUser, waitFor } from './harness.mjs';

const ROWS = JSON.parse(fs.readFileSync(new URL('../../ui/src/state/failure_texts.json', import.meta.url), 'utf8'));
const WITH_KEYRING = fileURLToPath(new URL('../support/with-keyring.sh', import.meta.url));
const PUBLISHER = 'Quorvel E2E Publisher';
const MANIFEST = '/ZELBOPOS/.latest.json';
const OFFICE_MANIFEST = '/ZELBOOffice/.latest.json';
const KiB = 1024;
const MiB = 1024 * KiB;

function rowFor(why, text = '') {
  const row = ROWS.find((r) => r.why === why);
  assert.ok(row, `failure_texts.json has no row "${why}" (the program says ${JSON.stringify(text)})`);
  return row;
}

// The program's text still reads as its row says.
function assertRow(why, outcome) {
  assert.equal(typeof outcome.rejected, 'string', `${why}: the command did not fail with a text: ${JSON.stringify(outcome)}`);
  const row = rowFor(why, outcome.rejected);
  assert.match(outcome.rejected, new RegExp(row.pattern), `${why}: the program now says ${JSON.stringify(outcome.rejected)}`);
}

const invoke = (app, cmd, args = {}) => settle(app.page, 'invoke', cmd, args);

// Starts a call in the page without waiting for it; awaitCall collects how it settled.
function startCall(app, tag, cmd, args) {
  return app.page.evaluate(([t, c, a]) => {
    window.__calls ??= {};
    window.__calls[t] = window.__QUORVEL__.invoke(c, a).then((resolved) => ({ resolved }), (rejected) => ({ rejected }));
  }, [tag, cmd, args]);
}
const awaitCall = (app, tag) => app.page.evaluate((t) => window.__calls[t], tag);

function manifestFor(url) {
  return { body: JSON.stringify({ versionNumber: '9.0.0', versionLabel: '9000', platforms: { windows: { url } } }) };
}

// Servers that misbehave below HTTP: one resets the connection during the TLS handshake, one
// hangs up there, one completes the handshake and closes without an answer, one closes after the
// first bytes of a body it announced whole, and one answers on 127.0.0.2 with the test server's
// certificate, which names 127.0.0.1, ::1 and localhost only.
async function startRudeServers(stateDir) {
  const cert = fs.readFileSync(path.join(stateDir, 'server.pem'));
  const key = fs.readFileSync(path.join(stateDir, 'server.key'));
  const listen = (server, host) => new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, () => resolve(server.address().port));
  });
  // Both wait for the client's first handshake message, so the client is past its connect.
  const reset = net.createServer((socket) => socket.once('data', () => socket.resetAndDestroy()));
  const hangUp = net.createServer((socket) => socket.once('data', () => socket.end()));
  const silent = tls.createServer({ cert, key }, (socket) => socket.end());
  const short = tls.createServer({ cert, key }, (socket) => {
    socket.once('data', () => socket.end('HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nMZ'));
  });
  const otherName = tls.createServer({ cert, key }, (socket) => socket.end());
  const all = [reset, hangUp, silent, short, otherName];
  for (const server of all) server.on('tlsClientError', () => {});
  const ports = {
    reset: await listen(reset, '127.0.0.1'),
    hangUp: await listen(hangUp, '127.0.0.1'),
    silent: await listen(silent, '127.0.0.1'),
    short: await listen(short, '127.0.0.1'),
    otherName: await listen(otherName, '127.0.0.2'),
  };
  return { ports, stop: () => { for (const server of all) server.close(); } };
}

// A signing certificate that expired before this run, below the given code-signing CA.
function makeExpiredSigner(dir, caDir) {
  const run = (args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  fs.writeFileSync(path.join(dir, 'ca.cnf'), [
    '[ca]', 'default_ca = test', '[test]', 'database = index.txt', 'new_certs_dir = .', 'serial = serial',
    'default_md = sha256', 'policy = any', 'unique_subject = no', '[any]', 'commonName = supplied', '',
  ].join('\n'));
  fs.writeFileSync(path.join(dir, 'index.txt'), '');
  fs.writeFileSync(path.join(dir, 'serial'), '1000\n');
  fs.writeFileSync(path.join(dir, 'signer.ext'),
    'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n');
  run(['req', '-newkey', 'rsa:2048', '-nodes', '-subj', `/CN=${PUBLISHER}`, '-keyout', 'expired.key', '-out', 'expired.csr']);
  run(['ca', '-batch', '-config', 'ca.cnf', '-cert', path.join(caDir, 'code-ca.pem'), '-keyfile', path.join(caDir, 'code-ca.key'),
    '-in', 'expired.csr', '-out', 'expired.pem', '-startdate', '20200101000000Z', '-enddate', '20200201000000Z',
    '-extfile', 'signer.ext', '-notext']);
  return (input, output) => execFileSync('osslsigncode', ['sign', '-h', 'sha256', '-certs', path.join(dir, 'expired.pem'),
    '-key', path.join(dir, 'expired.key'), '-in', input, '-out', output], { stdio: 'pipe' });
}

// Every installer the scenarios serve, made now.
function makeInstallers(dir) {
  const trusted = makeCodeSigning(dir, PUBLISHER);
  const other = trusted.addPublisher('Quorvel E2E Other Publisher');
  const strangerDir = path.join(dir, 'stranger-code');
  fs.mkdirSync(strangerDir);
  const stranger = makeCodeSigning(strangerDir, PUBLISHER);
  const expiredDir = path.join(dir, 'expired-code');
  fs.mkdirSync(expiredDir);
  const expired = makeExpiredSigner(expiredDir, dir);

  const raw = (name, bytes) => {
    const file = path.join(dir, `${name}-raw.exe`);
    fs.writeFileSync(file, bytes);
    return file;
  };
  const signed = (name, sign, bytes) => {
    const out = path.join(dir, `${name}.exe`);
    sign(raw(name, bytes), out);
    return out;
  };
  const files = {
    // 256 KiB, so that a cut in the middle comes after progress reports.
    big: signed('big', trusted.sign, Buffer.concat([tinyPe(1), crypto.randomBytes(255 * KiB)])),
    unsigned: raw('unsigned', tinyPe(2)),
    foreign: signed('foreign', other, tinyPe(3)),
    untrusted: signed('untrusted', stranger.sign, tinyPe(4)),
    expired: signed('expired', expired, tinyPe(5)),
    webPage: raw('web-page', '<!DOCTYPE html><html><body>Please log in to continue</body></html>\n'),
  };
  // One byte of the code changed after signing.
  const damaged = Buffer.from(fs.readFileSync(signed('damaged', trusted.sign, tinyPe(6))));
  damaged[0x203] ^= 0xff;
  files.damaged = raw('damaged-after', damaged);
  return { files, ca: trusted.ca };
}

// A real Secret Service of its own (tests/support/with-keyring.sh), up until stop().
async function startKeyring() {
  const proc = spawn(WITH_KEYRING, ['--as-test-user', 'sh', '-c', 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec sleep 100000'],
    { stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  const address = await new Promise((resolve, reject) => {
    readline.createInterface({ input: proc.stdout }).once('line', resolve);
    proc.once('exit', (code) => reject(new Error(`with-keyring.sh ended with ${code}`)));
  });
  return { address, stop: () => { try { process.kill(-proc.pid, 'SIGTERM'); } catch { /* gone */ } } };
}

// Locks the login collection as a session's screen lock does.
function lockKeyring(address) {
  return new Promise((resolve, reject) => {
    execFile('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.secrets', '/org/freedesktop/secrets',
      'org.freedesktop.Secret.Service.Lock', 'array:objpath:/org/freedesktop/secrets/collection/login'],
    { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, timeout: 20000 },
    (err, stdout, stderr) => (err ? reject(new Error(`locking the keyring: ${stderr || err.message}`)) : resolve()));
  });
}

let work;
let server;
let stranger;
let rude;
let installers;
let trustedCas;
let bin;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-failures-'));
  server = await startHttpsServer(path.join(work, 'server'));
  stranger = await startHttpsServer(path.join(work, 'stranger'));
  stranger.routes({ '*': { body: 'never reached' } });
  rude = await startRudeServers(path.join(work, 'server'));
  installers = makeInstallers(work);
  trustedCas = path.join(work, 'cas.pem');
  fs.writeFileSync(trustedCas, fs.readFileSync(server.caFile, 'utf8') + fs.readFileSync(installers.ca, 'utf8'));
  // In place of Wine: the one installer that passes its checks (the continued download) starts nothing.
  bin = path.join(work, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'wine'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  handOver(work);
}, { timeout: 120000 });

after(async () => {
  rude?.stop();
  await server?.stop();
  await stranger?.stop();
  if (work && !process.env.QUORVEL_E2E_KEEP) fs.rmSync(work, { recursive: true, force: true });
}, { timeout: 30000 });

const installerAt = (url, routes = {}) => ({ [MANIFEST]: manifestFor(url), ...routes });
const install = ['apps_install', { id: 'zelbopos' }];

const SCENARIOS = [
  {
    why: 'the installer\'s host name does not resolve',
    routes: () => installerAt('https://nowhere.invalid/ZELBOPOS-Setup.exe'),
  },
  {
    why: 'nothing listens at the installer\'s address',
    routes: () => installerAt('https://127.0.0.1:9/ZELBOPOS-Setup.exe'),
  },
  {
    why: 'the TLS handshake is reset by the other end',
    routes: () => installerAt(`https://127.0.0.1:${rude.ports.reset}/ZELBOPOS-Setup.exe`),
  },
  {
    why: 'the other end hangs up during the TLS handshake',
    routes: () => installerAt(`https://127.0.0.1:${rude.ports.hangUp}/ZELBOPOS-Setup.exe`),
  },
  {
    why: 'the server closes the connection without answering',
    routes: () => installerAt(`https://127.0.0.1:${rude.ports.silent}/ZELBOPOS-Setup.exe`),
  },
  {
    why: 'the server closes the connection before the installer is complete',
    routes: () => installerAt(`https://127.0.0.1:${rude.ports.short}/ZELBOPOS-Setup.exe`),
  },
  {
    // The answer names no version (no ETag, no Last-Modified), so nothing of it is kept.
    why: 'the connection is reset in the middle of the installer',
    routes: () => installerAt(server.url('/cut/ZELBOPOS-Setup.exe'),
      { '/cut/ZELBOPOS-Setup.exe': { body_file: installers.files.big, cut_after: 64 * KiB } }),
    then: ({ newParts }) => assert.deepEqual(newParts(), [], 'a part was kept'),
  },
  {
    why: 'the installer server\'s certificate comes from a CA nobody trusts',
    routes: () => installerAt(stranger.url('/ZELBOPOS-Setup.exe')),
  },
  {
    why: 'the installer server\'s certificate is for another name',
    routes: () => installerAt(`https://127.0.0.2:${rude.ports.otherName}/ZELBOPOS-Setup.exe`),
  },
  { why: 'the manifest is not found (404)', routes: () => ({ [MANIFEST]: { status: 404, body: 'not here' } }) },
  { why: 'the manifest server fails (500)', routes: () => ({ [MANIFEST]: { status: 500, body: 'oops' } }) },
  { why: 'the manifest server is unavailable (503)', routes: () => ({ [MANIFEST]: { status: 503, body: 'later' } }) },
  { why: 'the manifest server asks to slow down (429)', routes: () => ({ [MANIFEST]: { status: 429, body: 'slower' } }) },
  {
    why: 'the installer is not found (404)',
    routes: () => installerAt(server.url('/gone/ZELBOPOS-Setup.exe'), { '/gone/ZELBOPOS-Setup.exe': { status: 404, body: 'gone' } }),
  },
  {
    why: 'the manifest is an HTML page',
    routes: () => ({ [MANIFEST]: { body: '<!DOCTYPE html><html><body>Please log in to continue</body></html>' } }),
  },
  { why: 'the manifest is larger than 1 MiB', routes: () => ({ [MANIFEST]: { body_size: 2000000 } }) },
  {
    why: 'the manifest names no installer for Windows',
    routes: () => ({ [MANIFEST]: { body: JSON.stringify({ versionNumber: '9.0.0', versionLabel: '9000' }) } }),
  },
  {
    why: 'the installer\'s address redirects in a loop',
    routes: () => installerAt(server.url('/loop'), { '/loop': { status: 302, headers: [['Location', '/loop']] } }),
  },
  { why: 'the manifest names an http:// installer', routes: () => installerAt('http://127.0.0.1:9/ZELBOPOS-Setup.exe') },
  {
    why: 'the installer\'s address redirects to http://',
    routes: () => installerAt(server.url('/to-http'), { '/to-http': { status: 302, headers: [['Location', 'http://127.0.0.1:9/ZELBOPOS-Setup.exe']] } }),
  },
  {
    why: 'the installer larger than the free disk space',
    routes: () => installerAt(server.url('/huge/ZELBOPOS-Setup.exe'), { '/huge/ZELBOPOS-Setup.exe': { body_size: 1e15, hang_after_head: true } }),
  },
  ...[
    ['the installer carries no signature', 'unsigned'],
    ['the installer was changed after it was signed', 'damaged'],
    ['the installer is signed under a CA nobody trusts', 'untrusted'],
    ['the installer\'s signing certificate has expired', 'expired'],
    ['the installer is signed by a publisher not in installer_publishers', 'foreign'],
    ['the installer is a web page', 'webPage'],
  ].map(([why, file]) => ({
    why,
    routes: () => installerAt(server.url(`/${file}/ZELBOPOS-Setup.exe`), { [`/${file}/ZELBOPOS-Setup.exe`]: { body_file: installers.files[file] } }),
  })),
  { why: 'an app id the program does not know', command: ['apps_install', { id: 'zelbocafe' }] },
  { why: 'an update of an app that is not installed', command: ['apps_update', { id: 'zelbopos' }] },
  { why: 'no Secret Service holds the master key', command: ['db_open', {}] },
  { why: 'a setting is read before the database is open', command: ['settings_get', { settKey: 'ui.language' }] },
];

// Two failures that take the program's 30 s limits. The hanging manifest runs while the others
// are made; the stalled download holds ZELBO POS's operation, which refuses every other install
// of it meanwhile (the busy text), so it begins once the others are made.
const SLOW = {
  timeout: 'the manifest server takes the request and never answers',
  stall: 'the installer stops coming after its head',
};
const PARTIAL = 'the connection is reset in the middle of the installer after a part of it arrived, which is kept';
const DISK_FULL = 'the disk fills up while the installer is written';
const BUSY = 'an install of an app whose installer is still downloading';
const STORAGE = {
  damaged: 'the settings database file is damaged',
  locked: 'the keyring that holds the master key is locked',
};

test('every text the program gives on Linux has a scenario here, and every scenario a row', () => {
  const made = [...SCENARIOS.map((s) => s.why), ...Object.values(SLOW), PARTIAL, BUSY, DISK_FULL, ...Object.values(STORAGE)];
  assert.equal(new Set(made).size, made.length, 'two scenarios share a why');
  const linuxRows = ROWS.filter((r) => r.from === 'linux').map((r) => r.why);
  assert.deepEqual([...made].sort(), [...linuxRows].sort());
});

test('the libcurl rows are the words of the libcurl the program loads', () => {
  const rows = ROWS.filter((r) => r.from === 'libcurl');
  assert.ok(rows.length > 0);
  const script = 'import ctypes, json, sys\n' +
    'curl = ctypes.CDLL("libcurl.so.4")\ncurl.curl_easy_strerror.restype = ctypes.c_char_p\n' +
    'print(json.dumps({c: curl.curl_easy_strerror(c).decode() for c in json.loads(sys.argv[1])}))\n';
  const words = JSON.parse(execFileSync('python3', ['-c', script, JSON.stringify(rows.map((r) => r.curlCode))], { encoding: 'utf8' }));
  for (const row of rows) assert.match(words[row.curlCode], new RegExp(row.pattern), `${row.why}: libcurl now says ${words[row.curlCode]}`);
});

// Its temporary folder is an ordinary one, and its session bus leads nowhere, so it reaches no
// Secret Service and its database never opens.
describe('a program that meets a misbehaving network, server and installers', { timeout: 300000 }, () => {
  let app;
  const base = () => ({ [OFFICE_MANIFEST]: { hang: true }, '/stall/ZELBOPOS-Setup.exe': { body_size: 10 * MiB, hang_after_head: true } });
  const serve = (routes) => server.routes({ ...base(), ...routes });
  const partials = () => fs.readdirSync(app.dirs.tmp).filter((n) => n.startsWith('quorvel-download-'))
    .flatMap((d) => fs.readdirSync(path.join(app.dirs.tmp, d)).filter((f) => f.startsWith('.part-')).map((f) => path.join(app.dirs.tmp, d, f)));
  // The partial files that came after these (the stalled download holds one all along).
  const partsFrom = (earlier) => () => partials().filter((p) => !earlier.includes(p));

  before(async () => {
    serve({});
    app = await launchApp({
      config: { distribution_base_url: server.url(''), tls_extra_ca_file: trustedCas, installer_publishers: [PUBLISHER] },
      env: {
        PATH: `${bin}:${process.env.PATH}`,
        WINEPREFIX: path.join(work, 'wine'),
        DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(work, 'no-bus')}`,
      },
    });
    await app.waitForWindowViewable({ timeout: 30000 });
    // The manifest that hangs first, so that its 30 s pass while the others are made.
    await startCall(app, 'timeout', 'apps_install', { id: 'zelbooffice' });
    await waitFor(() => server.count(OFFICE_MANIFEST) >= 1, { timeout: 20000, what: 'the hanging manifest request' });
  }, { timeout: 120000 });

  after(async () => {
    await app?.stop();
  }, { timeout: 30000 });

  for (const scenario of SCENARIOS) {
    test(scenario.why, async () => {
      serve(scenario.routes?.() ?? {});
      const [cmd, args] = scenario.command ?? install;
      const newParts = partsFrom(partials());
      assertRow(scenario.why, await invoke(app, cmd, args));
      scenario.then?.({ newParts });
    });
  }

  test(PARTIAL, async () => {
    const size = fs.statSync(installers.files.big).size;
    const route = { body_file: installers.files.big, etag: '"big-1"', ranges: true };
    serve(installerAt(server.url('/kept/ZELBOPOS-Setup.exe'),
      { '/kept/ZELBOPOS-Setup.exe': { ...route, cut_after: Math.floor(size / 2), rate_bps: 64 * KiB } }));
    await app.page.evaluate(() => {
      window.__progress = [];
      window.__QUORVEL__.listen('download-progress', (message) => window.__progress.push(message.payload));
    });
    const newParts = partsFrom(partials());
    assertRow(PARTIAL, await invoke(app, ...install));
    // What the page had heard: bytes had arrived and the download was not done...
    const heard = await app.page.evaluate(() => window.__progress.filter((p) => p.id === 'zelbopos'));
    const last = heard.at(-1);
    assert.ok(last && last.receivedBytes > 0 && !last.done, JSON.stringify(heard));
    const [part, ...more] = newParts();
    assert.ok(part && more.length === 0, `the part that arrived is kept: ${newParts()}`);
    const kept = fs.statSync(part).size;

    // ...and the next attempt's first report says how much of it was kept.
    serve(installerAt(server.url('/kept/ZELBOPOS-Setup.exe'), { '/kept/ZELBOPOS-Setup.exe': route }));
    const from = heard.length;
    assert.deepEqual(await invoke(app, ...install), { resolved: null }, app.diagnostics());
    const again = (await app.page.evaluate(() => window.__progress.filter((p) => p.id === 'zelbopos'))).slice(from);
    assert.equal(again[0]?.resumedFrom, kept, JSON.stringify(again));
    assert.equal(again.at(-1)?.done, true, JSON.stringify(again));
  });

  test(BUSY, async () => {
    serve(installerAt(server.url('/stall/ZELBOPOS-Setup.exe')));
    await startCall(app, 'stall', 'apps_install', { id: 'zelbopos' });
    await waitFor(() => server.count('/stall/ZELBOPOS-Setup.exe') >= 1, { timeout: 20000, what: 'the stalled download to begin' });
    assertRow(BUSY, await invoke(app, ...install));
  });

  test(SLOW.timeout, { timeout: 90000 }, async () => {
    assertRow(SLOW.timeout, await awaitCall(app, 'timeout'));
  });

  test(SLOW.stall, { timeout: 90000 }, async () => {
    assertRow(SLOW.stall, await awaitCall(app, 'stall'));
  });
});

// The tmpfs is mounted in a mount namespace of the program's own and is gone with the program. As
// root, it is mounted for the program's user; otherwise in a user namespace too, which needs no
// root (Debian allows unprivileged user namespaces).
const IN_SMALL_TMPFS = testUser
  ? ['unshare', '--mount', '--propagation', 'private', 'sh', '-c',
    `mount -t tmpfs -o size=4m,mode=0700,uid=${testUser.uid},gid=${testUser.gid} quorvel-e2e "$TMPDIR" && exec "$@"`, 'sh']
  : ['unshare', '--user', '--map-root-user', '--mount', '--propagation', 'private',
    'sh', '-c', 'mount -t tmpfs -o size=4m quorvel-e2e "$TMPDIR" && exec "$@"', 'sh'];

describe('a program whose temporary folder is a small tmpfs', { timeout: 120000 }, () => {
  let app;

  before(async () => {
    app = await launchApp({
      wrapper: IN_SMALL_TMPFS,
      config: { distribution_base_url: server.url(''), tls_extra_ca_file: trustedCas },
    });
    await app.waitForWindowViewable({ timeout: 30000 });
  }, { timeout: 90000 });

  after(async () => {
    await app?.stop();
  }, { timeout: 30000 });

  test(DISK_FULL, async () => {
    // Each installer fits into the free space read before its download; both together do not.
    // Both name their version, so a download cut off by the network would keep its part.
    const growing = { body_size: 3 * MiB, no_content_length: true, rate_bps: MiB, etag: '"g1"', ranges: true };
    server.routes({
      [MANIFEST]: manifestFor(server.url('/fill/ZELBOPOS-Setup.exe')),
      [OFFICE_MANIFEST]: manifestFor(server.url('/fill/ZELBOOffice-Setup.exe')),
      '/fill/ZELBOPOS-Setup.exe': growing,
      '/fill/ZELBOOffice-Setup.exe': growing,
    });
    const outcomes = await Promise.all(['zelbopos', 'zelbooffice'].map((id) => invoke(app, 'apps_install', { id })));
    const row = rowFor(DISK_FULL, JSON.stringify(outcomes));
    assert.ok(outcomes.some((o) => new RegExp(row.pattern).test(o.rejected ?? '')), `no download ran out of space: ${JSON.stringify(outcomes)}`);
    // A download that ran out of space keeps nothing: a kept part would hold the disk full for
    // days. The tmpfs is seen through the program's own root, in its mount namespace.
    const tmp = `/proc/${app.proc.pid}/root${app.dirs.tmp}`;
    const parts = fs.readdirSync(tmp).filter((n) => n.startsWith('quorvel-download-'))
      .flatMap((d) => fs.readdirSync(path.join(tmp, d)).filter((f) => f.startsWith('.part-')));
    const failed = outcomes.filter((o) => o.rejected !== undefined).length;
    assert.ok(failed >= 1);
    assert.deepEqual(parts, [], `the part of a download that filled the disk stays: ${JSON.stringify(outcomes)}`);
  });
});

describe('a program whose settings database cannot be opened', { timeout: 180000 }, () => {
  let app;
  let keyring;

  before(async () => {
    keyring = await startKeyring();
    app = await launchApp({
      env: { DBUS_SESSION_BUS_ADDRESS: keyring.address },
      prepare: (dirs) => {
        const local = path.join(dirs.data, 'com.zelbo-pos.quorvel');
        fs.mkdirSync(local, { recursive: true });
        fs.writeFileSync(path.join(local, '.local.db'), crypto.randomBytes(8192));
      },
    });
    await app.waitForWindowViewable({ timeout: 30000 });
  }, { timeout: 90000 });

  after(async () => {
    await app?.stop();
    keyring?.stop();
  }, { timeout: 30000 });

  test(STORAGE.damaged, async () => {
    assertRow(STORAGE.damaged, await invoke(app, 'db_open'));
  });

  test(STORAGE.locked, async () => {
    await lockKeyring(keyring.address);
    assertRow(STORAGE.locked, await invoke(app, 'db_open'));
  });
});
