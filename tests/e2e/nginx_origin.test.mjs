// The real program against Debian's nginx serving a release folder as static files, as a maker's
// origin behind a CDN does (tests/support/nginx_server.*). The scriptable test server plays what
// a test asks of it; here every 304, 206 and 200 is nginx's own answer to the program's validators
// (nginx's ETag and Last-Modified come from the file's mtime and size), read from nginx's access
// log. A `wine` first on PATH records the hash of the installer it is asked to start.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { makeCodeSigning } from '../support/code_signing.mjs';
import { startNginxServer } from '../support/nginx_server.mjs';
import { tinyPe } from '../support/tiny_pe.mjs';
import { installZelboPos } from '../support/zelbo_pos.mjs';
import { handOver, launchApp, settle, waitFor } from './harness.mjs';

const RELEASE_TOOL = fileURLToPath(new URL('../../tools/publish_release.py', import.meta.url));
const MANIFEST = '/ZELBOPOS/.latest.json';
const INSTALLER = '/setup/ZELBOPOS-Setup.exe';
// A release as it was uploaded some time ago; each change is a minute later.
const PUBLISHED = new Date(Date.UTC(2025, 4, 1, 9, 30));
const later = (minutes) => new Date(PUBLISHED.getTime() + minutes * 60000);
// 256 KiB at 64 KiB/s: a download that can be stopped well before its end.
const RATE = 64 * 1024;

const sha = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Two signed installers of 256 KiB (a tiny program with data behind it, inside the signature).
function makeInstallers(dir) {
  const signing = makeCodeSigning(dir);
  const made = {};
  for (const [name, tag] of [['v1', 1], ['v2', 2]]) {
    const raw = path.join(dir, `${name}-raw.exe`);
    fs.writeFileSync(raw, Buffer.concat([tinyPe(tag), crypto.randomBytes(255 * 1024)]));
    signing.sign(raw, path.join(dir, `${name}.exe`));
    made[name] = fs.readFileSync(path.join(dir, `${name}.exe`));
  }
  return { ...made, ca: signing.ca };
}

describe('against Debian\'s nginx serving the release folder', { timeout: 300000 }, () => {
  let work;
  let server;
  let app;
  let installers;
  let wineLog;
  const manifest = (label, link = INSTALLER) => JSON.stringify({
    versionNumber: '1.4.2', versionLabel: label, platforms: { windows: { url: server.url(link) } },
  });
  const started = () => (fs.existsSync(wineLog) ? fs.readFileSync(wineLog, 'utf8').split('\n').filter(Boolean) : []);
  const partials = () => fs.readdirSync(app.dirs.tmp).filter((n) => n.startsWith('quorvel-download-'))
    .flatMap((d) => fs.readdirSync(path.join(app.dirs.tmp, d)).filter((f) => f.startsWith('.part-')).map((f) => path.join(app.dirs.tmp, d, f)));
  const latestLabel = (result) => result.resolved?.find((a) => a.id === 'zelbopos')?.status?.latest_version;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-nginx-'));
    server = await startNginxServer(path.join(work, 'nginx'), { rateBps: RATE });
    installers = makeInstallers(work);
    const cas = path.join(work, 'cas.pem');
    fs.writeFileSync(cas, fs.readFileSync(server.caFile, 'utf8') + fs.readFileSync(installers.ca, 'utf8'));
    server.publish(MANIFEST.slice(1), manifest('5121'), { mtime: PUBLISHED });
    server.publish(INSTALLER.slice(1), installers.v1, { mtime: PUBLISHED });

    const winePrefix = path.join(work, 'wine');
    installZelboPos(winePrefix);
    const bin = path.join(work, 'bin');
    wineLog = path.join(work, 'wine-started.txt');
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'wine'), `#!/bin/sh\nprintf '%s %s\\n' "$(sha256sum "$1" | cut -d' ' -f1)" "$1" >> '${wineLog}'\n`, { mode: 0o755 });
    handOver(work);

    app = await launchApp({
      config: { distribution_base_url: server.url(''), tls_extra_ca_file: cas },
      env: { WINEPREFIX: winePrefix, PATH: `${bin}:${process.env.PATH}` },
    });
    await app.waitForWindowViewable();
  }, { timeout: 120000 });

  after(async () => {
    await app?.stop();
    await server?.stop();
    if (work && !process.env.QUORVEL_E2E_KEEP) fs.rmSync(work, { recursive: true, force: true });
  }, { timeout: 30000 });

  // Each row runs after the one before, against the same program and its kept validators.
  const manifestRows = [
    { why: 'the first sight of the manifest', status: 200, label: '5121' },
    { why: 'the same file again', status: 304, label: '5121' },
    { why: 'the file replaced with new bytes and a new mtime', publish: ['51220', later(1)], status: 200, label: '51220' },
    { why: 'the replaced file again', status: 304, label: '51220' },
    // nginx's ETag is mtime and size: here only the mtime tells the two files apart.
    { why: 'the file replaced by one of the same size', publish: ['51230', later(2)], status: 200, label: '51230' },
  ];
  test('the manifest comes with nginx\'s 304 while its file is unchanged, and whole once it changed', async () => {
    for (const row of manifestRows) {
      const before = server.answers(MANIFEST).length;
      if (row.publish) server.publish(MANIFEST.slice(1), manifest(row.publish[0]), { mtime: row.publish[1] });
      const result = await settle(app.page, 'invoke', 'apps_get_apps_with_status', {});
      assert.equal(latestLabel(result), row.label, `${row.why}: ${JSON.stringify(result).slice(0, 300)}`);
      // The page's own refresh may add a request: the first one after the change is the row's.
      const [answer] = (await server.answersAtLeast(MANIFEST, before + 1)).slice(before);
      assert.equal(answer.status, row.status, `${row.why}: ${JSON.stringify(answer)}`);
      if (row.status === 304) {
        const full = server.answers(MANIFEST).findLast((a) => a.status === 200);
        assert.equal(answer.if_none_match, full.etag, row.why);
      }
    }
  });

  // A download stopped halfway, then asked for again: with the file unchanged nginx sends the
  // rest (206) and the installer started is the served one byte for byte; with the file replaced
  // under the same name in between, nginx's If-Range check fails and it sends the new file whole
  // (200), never the new file's tail behind the old file's head. The program sends back nginx's
  // ETag, or its Last-Modified where the origin sends no ETag (www/lastmod/).
  const resumeRows = [
    { why: 'the same file', folder: '', replacement: null, status: 206 },
    { why: 'a file replaced under the same name', folder: '', replacement: 'v2', status: 200 },
    { why: 'the same file, without ETag', folder: 'lastmod/', replacement: null, status: 206 },
    { why: 'a file replaced under the same name, without ETag', folder: 'lastmod/', replacement: 'v2', status: 200 },
  ];
  for (const [i, row] of resumeRows.entries()) {
    test(`a download stopped halfway and asked for again, with ${row.why} on the server`, async () => {
      const link = `/${row.folder}${INSTALLER.slice(1)}`;
      const served = installers.v1;
      server.publish(link.slice(1), served, { mtime: later(10 + 2 * i) });
      server.publish(MANIFEST.slice(1), manifest('5200', link), { mtime: later(10 + 2 * i) });
      const before = server.answers(link).length;
      const from = started().length;

      const pending = settle(app.page, 'invoke', 'apps_update', { id: 'zelbopos' });
      await waitFor(() => partials().some((p) => fs.statSync(p, { throwIfNoEntry: false })?.size >= 32 * 1024),
        { timeout: 20000, what: 'the first 32 KiB of the installer on disk' });
      assert.deepEqual(await settle(app.page, 'invoke', 'apps_cancel', { id: 'zelbopos' }), { resolved: null });
      assert.equal(typeof (await pending).rejected, 'string');
      const [partial] = partials();
      assert.ok(partial, `${row.why}: the part that arrived is kept`);
      const kept = fs.statSync(partial).size;
      assert.ok(kept > 0 && kept < served.length, `${row.why}: kept ${kept} of ${served.length}`);

      const now = row.replacement ? installers[row.replacement] : served;
      if (row.replacement) server.publish(link.slice(1), now, { mtime: later(11 + 2 * i) });
      assert.deepEqual(await settle(app.page, 'invoke', 'apps_update', { id: 'zelbopos' }), { resolved: null }, app.diagnostics());

      const [first, second] = (await server.answersAtLeast(link, before + 2)).slice(before);
      assert.equal(first.status, 200, `${row.why}: ${JSON.stringify(first)}`);
      const validator = row.folder ? first.last_modified : first.etag;
      assert.deepEqual([second.status, second.range, second.if_range], [row.status, `bytes=${kept}-`, validator],
        `${row.why}: ${JSON.stringify(second)}`);
      assert.equal(second.sent, row.status === 206 ? now.length - kept : now.length, row.why);
      if (row.status === 206) assert.equal(second.content_range, `bytes ${kept}-${now.length - 1}/${now.length}`);
      await waitFor(() => started().length > from, { timeout: 10000, what: 'wine to be started' });
      assert.equal(started().at(-1).split(' ')[0], sha(now), `${row.why}: the installer started is the served file`);
      assert.deepEqual(partials(), []);
    });
  }
});

// The program's own update as the maker publishes it (tools/publish_release.py writes the folder
// nginx serves): the start-up check reads the manifest whole, the download's check again gets
// nginx's 304 and keeps the release it read, and the package is the published one byte for byte.
describe('the program\'s own update published by the release tool and served by nginx', { timeout: 180000 }, () => {
  let work;
  let server;
  let app;
  let deb;
  const SELF_MANIFEST = '/Quorvel/.updates/latest.json';
  const PACKAGE = '/Quorvel/releases/9.0.0/quorvel_9.0.0_amd64.deb';

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-nginx-self-'));
    server = await startNginxServer(path.join(work, 'nginx'));
    execFileSync('minisign', ['-G', '-W', '-p', path.join(work, 'maker.pub'), '-s', path.join(work, 'maker.key')], { stdio: 'ignore' });
    const release = path.join(work, 'release');
    fs.mkdirSync(release);
    deb = Buffer.concat([Buffer.from('!<arch>\n'), crypto.randomBytes(200000)]);
    fs.writeFileSync(path.join(release, 'quorvel_9.0.0_amd64.deb'), deb);
    // The tool publishes a release for both systems; this machine takes the .deb.
    fs.writeFileSync(path.join(release, 'Quorvel-9.0.0-Setup.exe'), tinyPe());
    fs.writeFileSync(path.join(work, 'notes.txt'), 'Faster start.\n');
    execFileSync('python3', [RELEASE_TOOL, release, '--version', '9.0.0',
      '--notes-file', path.join(work, 'notes.txt'), '--secret-key', path.join(work, 'maker.key'),
      '--base-url', server.url('/Quorvel'), '--out', path.join(server.root, 'Quorvel'),
      '--public-key', path.join(work, 'maker.pub')], { stdio: 'ignore' });
    handOver(work);
    app = await launchApp({
      config: {
        updater_endpoint: server.url(SELF_MANIFEST),
        updater_pubkey: fs.readFileSync(path.join(work, 'maker.pub')).toString('base64'),
        tls_extra_ca_file: server.caFile,
      },
    });
    await app.waitForWindowViewable();
  }, { timeout: 90000 });

  after(async () => {
    await app?.stop();
    await server?.stop();
    if (work && !process.env.QUORVEL_E2E_KEEP) fs.rmSync(work, { recursive: true, force: true });
  }, { timeout: 30000 });

  test('the find comes whole, the download\'s check again with 304, and the package byte for byte', async () => {
    await waitFor(async () => (await settle(app.page, 'invoke', 'get_update_available', {})).resolved?.version === '9.0.0',
      { timeout: 30000, what: 'the start-up check to find 9.0.0' });
    assert.deepEqual(await settle(app.page, 'invoke', 'self_update_download', {}), { resolved: null }, app.diagnostics());
    const state = (await settle(app.page, 'invoke', 'self_update_state', {})).resolved;
    assert.equal(state.state, 'ready', JSON.stringify(state));
    assert.ok(fs.readFileSync(state.package).equals(deb), 'the package on disk is the published one');

    const checks = await server.answersAtLeast(SELF_MANIFEST, 2);
    assert.deepEqual(checks.map((a) => a.status), [200, 304], JSON.stringify(checks));
    assert.equal(checks[1].if_none_match, checks[0].etag);
    const downloads = await server.answersAtLeast(PACKAGE, 1);
    assert.deepEqual(downloads.map((a) => [a.status, a.sent]), [[200, deb.length]]);
  });
});
