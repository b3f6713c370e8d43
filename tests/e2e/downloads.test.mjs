// Installer downloads in the real program against the HTTPS test server on 127.0.0.1: the
// progress bar on the card and in the status bar while a throttled server sends, a download cut
// off halfway and continued by the next update, and a changed file that starts from zero. The
// installers are signed now with a test CA; a `wine` first on PATH records what it is asked to
// start.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeCodeSigning } from '../support/code_signing.mjs';
import { startHttpsServer } from '../support/https_server.mjs';
import { tinyPe } from '../support/tiny_pe.mjs';
import { installZelboPos } from '../support/zelbo_pos.mjs';
import { ARTIFACTS_ROOT, handOver, launchApp, settle, sleep, waitFor } from './harness.mjs';

const INSTALLER = '/setup/ZELBOPOS-Setup.exe';

// Two signed installers of 256 KiB (a tiny program with data behind it, inside the signature).
function makeInstallers(dir) {
  const signing = makeCodeSigning(dir);
  const made = {};
  for (const [name, tag] of [['v1', 1], ['v2', 2]]) {
    const raw = path.join(dir, `${name}-raw.exe`);
    fs.writeFileSync(raw, Buffer.concat([tinyPe(tag), crypto.randomBytes(255 * 1024)]));
    made[name] = path.join(dir, `${name}.exe`);
    signing.sign(raw, made[name]);
  }
  return { ...made, ca: signing.ca };
}

describe('installer downloads', { timeout: 300000 }, () => {
  let work;
  let server;
  let app;
  let installers;
  let wineLog;
  const manifest = (link = INSTALLER) => ({
    body: JSON.stringify({ versionNumber: '1.4.2', versionLabel: '5121', platforms: { windows: { url: server.url(link) } } }),
    etag: '"m5121"',
  });
  const serve = (installer) => server.routes({ '/ZELBOPOS/.latest.json': manifest(), [INSTALLER]: installer });
  const started = () => (fs.existsSync(wineLog) ? fs.readFileSync(wineLog, 'utf8').split('\n').filter(Boolean) : []);
  const partials = () => fs.readdirSync(app.dirs.tmp).filter((n) => n.startsWith('quorvel-download-'))
    .flatMap((d) => fs.readdirSync(path.join(app.dirs.tmp, d)).filter((f) => f.startsWith('.part-')).map((f) => path.join(app.dirs.tmp, d, f)));

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-downloads-'));
    server = await startHttpsServer(path.join(work, 'server'));
    installers = makeInstallers(work);
    const cas = path.join(work, 'cas.pem');
    fs.writeFileSync(cas, fs.readFileSync(server.caFile, 'utf8') + fs.readFileSync(installers.ca, 'utf8'));
    serve({ body_file: installers.v1, etag: '"v1"', ranges: true });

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

  const sha = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

  test('a throttled download shows a determinate bar that moves, on the card and in the status bar', async () => {
    const size = fs.statSync(installers.v1).size;
    // About six seconds for the whole installer.
    serve({ body_file: installers.v1, etag: '"v1"', ranges: true, rate_bps: Math.round(size / 6) });
    await app.page.evaluate(() => { window.location.hash = '#/apps'; });
    const card = app.page.locator('article[data-id="zelbopos"]');
    await card.locator('button.action', { hasText: 'Update' }).waitFor({ timeout: 15000 });
    const from = started().length;
    await card.locator('button.action').click();
    // The owner confirms what the dialog says will happen.
    await app.page.click('.dialog button.confirm');

    const read = () => app.page.evaluate(() => {
      const bar = (root) => {
        const track = root?.querySelector('[role="progressbar"]');
        return track && { now: track.getAttribute('aria-valuenow'), sliding: Boolean(track.querySelector('.sliding')),
          label: root.querySelector('.progress-label')?.textContent ?? '' };
      };
      return { card: bar(document.querySelector('article[data-id="zelbopos"] .download')), status: bar(document.querySelector('footer')) };
    });
    const seen = [];
    await waitFor(async () => {
      const now = await read();
      if (now.card?.now !== null && now.card?.now !== undefined) seen.push(now);
      return seen.length >= 2 && Number(seen.at(-1).card.now) > Number(seen[0].card.now) && Number(seen.at(-1).card.now) < 100;
    }, { timeout: 20000, interval: 200, what: 'the card\'s bar to show a percentage that grows' });
    const last = seen.at(-1);
    for (const bar of [last.card, last.status]) {
      assert.equal(bar.sliding, false, JSON.stringify(last));
      // Sizes as the owner's locale writes them (Intl, 1024 per step): "6% · 17.2 kB of 257.5 kB · 55.7 kB/s".
      assert.match(bar.label, /\d+% · [\d.]+ kB of [\d.]+ kB · [\d.]+ kB\/s/, JSON.stringify(last));
    }
    const dir = path.join(ARTIFACTS_ROOT, 'downloads');
    fs.mkdirSync(dir, { recursive: true });
    const picture = path.join(dir, `progress-${Date.now()}.png`);
    await app.page.screenshot({ path: picture });
    assert.ok(fs.statSync(picture).size > 1000, picture);

    await waitFor(() => started().length > from, { timeout: 20000, what: 'wine to be started' });
    assert.equal(started().at(-1).split(' ')[0], sha(installers.v1));
    await waitFor(async () => (await read()).status === null, { timeout: 15000, what: 'the status bar to leave its bar' });
  });

  test('a download cut at half is continued by the next update: only the rest is sent, and it starts', async () => {
    const size = fs.statSync(installers.v1).size;
    serve({ body_file: installers.v1, etag: '"v1"', ranges: true, cut_after: Math.floor(size / 2), rate_bps: size * 2 });
    const before = server.transfers(INSTALLER).length;
    const from = started().length;
    const cut = await settle(app.page, 'invoke', 'apps_update', { id: 'zelbopos' });
    assert.ok(typeof cut.rejected === 'string', JSON.stringify(cut));
    const [partial] = partials();
    assert.ok(partial, 'the part that arrived is kept');
    const kept = fs.statSync(partial).size;
    assert.ok(kept > 0 && kept <= size / 2, `kept ${kept} of ${size}`);
    assert.equal(fs.statSync(partial).mode & 0o777, 0o600);
    assert.equal(fs.statSync(path.dirname(partial)).mode & 0o777, 0o700);

    serve({ body_file: installers.v1, etag: '"v1"', ranges: true });
    assert.deepEqual(await settle(app.page, 'invoke', 'apps_update', { id: 'zelbopos' }), { resolved: null }, app.diagnostics());
    const [first, second] = (await server.transfersAtLeast(INSTALLER, before + 2)).slice(before);
    assert.equal(first.status, 200);
    assert.deepEqual([second.status, second.Range, second['If-Range'], second.sent],
      [206, `bytes=${kept}-`, '"v1"', size - kept]);
    await waitFor(() => started().length > from, { timeout: 10000, what: 'wine to be started' });
    const [hash, file] = started().at(-1).split(' ');
    assert.equal(hash, sha(installers.v1));
    assert.ok(file.startsWith(`${app.dirs.tmp}/quorvel-download-`), file);
    assert.deepEqual(partials(), []);
  });

  test('a file changed on the server after the cut is downloaded from zero', async () => {
    const size = fs.statSync(installers.v1).size;
    serve({ body_file: installers.v1, etag: '"v1"', ranges: true, cut_after: Math.floor(size / 2), rate_bps: size * 2 });
    const before = server.transfers(INSTALLER).length;
    const from = started().length;
    assert.ok(typeof (await settle(app.page, 'invoke', 'apps_update', { id: 'zelbopos' })).rejected === 'string');
    assert.equal(partials().length, 1);

    serve({ body_file: installers.v2, etag: '"v2"', ranges: true });
    assert.deepEqual(await settle(app.page, 'invoke', 'apps_update', { id: 'zelbopos' }), { resolved: null }, app.diagnostics());
    const second = (await server.transfersAtLeast(INSTALLER, before + 2)).slice(before)[1];
    assert.deepEqual([second.status, second['If-Range'], second.sent], [200, '"v1"', fs.statSync(installers.v2).size]);
    await waitFor(() => started().length > from, { timeout: 10000, what: 'wine to be started' });
    assert.equal(started().at(-1).split(' ')[0], sha(installers.v2));
    await sleep(100);
    assert.deepEqual(partials(), []);
  });

  test('a repeated status request is answered with 304 and gives the page the same cards', async () => {
    const MANIFEST = '/ZELBOPOS/.latest.json';
    const before = server.transfers(MANIFEST).length;
    const first = await settle(app.page, 'invoke', 'apps_get_apps_with_status', {});
    const second = await settle(app.page, 'invoke', 'apps_get_apps_with_status', {});
    assert.deepEqual(second, first);
    assert.equal(first.resolved?.[0]?.status?.latest_version, '5121', JSON.stringify(first));
    const answers = (await server.transfersAtLeast(MANIFEST, before + 2)).slice(before);
    // The page's own refresh after the row before (its installer ended) may add a request of the
    // same kind; every request after the first is answered from the kept validator.
    const later = answers.slice(1).map((a) => [a.status, a['If-None-Match']]);
    assert.deepEqual(later, later.map(() => [304, '"m5121"']));
    // Full answers only while the manifest was new to the program.
    assert.equal(server.transfers(MANIFEST).filter((a) => a.status === 200).length, 1);
  });

  // Validators are server text that goes back into the next request: one that would split its
  // head, or make it too large for the server (which then refuses every later request with 431),
  // is never kept, so the next request goes out unconditional and succeeds.
  test('a manifest\'s validator with a line break or of 70,000 bytes is not sent back', async () => {
    const MANIFEST = '/ZELBOPOS/.latest.json';
    for (const etag of ['"m1"\rX-Injected: 1', `"${'e'.repeat(70000)}"`]) {
      server.routes({ [MANIFEST]: { ...manifest(), etag } });
      const before = server.transfers(MANIFEST).length;
      const first = await settle(app.page, 'invoke', 'apps_get_apps_with_status', {});
      const second = await settle(app.page, 'invoke', 'apps_get_apps_with_status', {});
      assert.equal(second.resolved?.[0]?.status?.latest_version, '5121', JSON.stringify(second).slice(0, 300));
      assert.deepEqual(second, first);
      const answers = (await server.transfersAtLeast(MANIFEST, before + 2)).slice(before);
      // The first may still carry the validator of the answer before (a plain one); the second
      // carries none.
      assert.deepEqual(answers.map((a) => a.status), [200, 200], etag.slice(0, 20));
      assert.equal(answers[1]['If-None-Match'], null, etag.slice(0, 20));
    }
    serve({ body_file: installers.v1, etag: '"v1"', ranges: true });
  });

  // Cut downloads that the next one cannot continue must not leave one more part at every attempt
  // (each kept for a week): the application keeps one at most, and only one that can be continued.
  const keptParts = () => fs.readdirSync(app.dirs.tmp)
    .filter((d) => d.startsWith('quorvel-download-') && fs.existsSync(path.join(app.dirs.tmp, d, 'resume.json')));
  const piles = [
    { why: 'a signed link whose query changes at every attempt', link: (i) => `${INSTALLER}?sig=${i}`, etag: '"v1"', kept: 1 },
    { why: 'an ETag too long to be sent back', link: () => INSTALLER, etag: `"${'e'.repeat(20000)}"`, kept: 0 },
  ];
  for (const row of piles) {
    test(`four cut updates with ${row.why} keep ${row.kept === 1 ? 'one part' : 'no part'}`, async () => {
      const size = fs.statSync(installers.v1).size;
      // A quarter of the file per answer: even a continued attempt is cut again.
      const cut = { body_file: installers.v1, etag: row.etag, ranges: true, cut_after: Math.floor(size / 4), rate_bps: size * 2 };
      try {
        for (let i = 0; i < 4; i += 1) {
          // A new manifest each time, with a validator of its own: no 304 brings back the last link.
          server.routes({ '/ZELBOPOS/.latest.json': { ...manifest(row.link(i)), etag: `"m-${i}"` }, [INSTALLER]: cut });
          const result = await settle(app.page, 'invoke', 'apps_update', { id: 'zelbopos' });
          assert.ok(typeof result.rejected === 'string', JSON.stringify(result));
        }
        assert.equal(keptParts().length, row.kept, JSON.stringify(keptParts()));
      } finally {
        for (const d of fs.readdirSync(app.dirs.tmp).filter((n) => n.startsWith('quorvel-download-'))) {
          fs.rmSync(path.join(app.dirs.tmp, d), { recursive: true, force: true });
        }
        serve({ body_file: installers.v1, etag: '"v1"', ranges: true });
      }
    });
  }
});
