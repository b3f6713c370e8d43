// An update as one operation the page follows, in the real program: the HTTPS test server with a
// signed installer made now, a private Wine prefix holding ZELBO POS build 5120, and a stand-in
// `wine` that runs until the test lets it go and then writes build 5122 into the prefix, as a
// real installer would. The page hears every move as "install-state", a second install while the
// first runs is refused with the busy text, and the installer's end is heard with what it installed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeCodeSigning } from '../support/code_signing.mjs';
import { startHttpsServer } from '../support/https_server.mjs';
import { tinyPe } from '../support/tiny_pe.mjs';
import { ARTIFACTS_ROOT, handOver, launchApp, settle, waitFor } from './harness.mjs';

const descriptor = (label) => '<?xml version="1.0" encoding="utf-8"?>\n' +
  `<application xmlns="http://ns.adobe.com/air/application/33.1"><versionLabel>${label}</versionLabel></application>\n`;

describe('an update followed from the page', { timeout: 120000 }, () => {
  let work;
  let server;
  let app;
  let bin;
  let installer;

  const invoke = (name, args = {}) => settle(app.page, 'invoke', name, args);
  const heard = () => app.page.evaluate(() => window.__states.filter((r) => r.id === 'zelbopos'));

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-install-flow-'));
    server = await startHttpsServer(path.join(work, 'server'));
    const signing = makeCodeSigning(fs.mkdtempSync(path.join(work, 'code-')));
    fs.writeFileSync(path.join(work, 'tiny.exe'), tinyPe());
    installer = path.join(work, 'ZELBOPOS-Setup.exe');
    signing.sign(path.join(work, 'tiny.exe'), installer);
    const cas = path.join(work, 'cas.pem');
    fs.writeFileSync(cas, fs.readFileSync(server.caFile, 'utf8') + fs.readFileSync(signing.ca, 'utf8'));

    const winePrefix = path.join(work, 'wine');
    const air = path.join(winePrefix, 'drive_c', 'Program Files', 'ZELBO POS', 'META-INF', 'AIR');
    fs.mkdirSync(air, { recursive: true });
    fs.writeFileSync(path.join(air, '..', '..', 'ZELBOPOS.exe'), tinyPe());
    fs.writeFileSync(path.join(air, 'application.xml'), descriptor('5120'));

    bin = path.join(work, 'bin');
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(work, 'new-descriptor.xml'), descriptor('5122'));
    fs.writeFileSync(path.join(bin, 'wine'), '#!/bin/sh\n' +
      `: > '${bin}/running'\n` +
      `while [ ! -e '${bin}/release' ]; do sleep 0.05; done\n` +
      `cp '${work}/new-descriptor.xml' '${air}/application.xml'\n`, { mode: 0o755 });
    handOver(work);

    app = await launchApp({
      config: { distribution_base_url: server.url(''), tls_extra_ca_file: cas },
      env: { WINEPREFIX: winePrefix, PATH: `${bin}:${process.env.PATH}` },
    });
    await app.waitForWindowViewable();
    await app.page.evaluate(() => {
      window.__states = [];
      window.__QUORVEL__.listen('install-state', (message) => window.__states.push(message.payload));
    });
  }, { timeout: 90000 });

  after(async () => {
    fs.writeFileSync(path.join(bin, 'release'), '');
    await app?.stop();
    await server?.stop();
    if (work && !process.env.QUORVEL_E2E_KEEP) fs.rmSync(work, { recursive: true, force: true });
  }, { timeout: 30000 });

  test('asked, refused while busy, downloaded, checked, started and heard to end with the new build', async () => {
    const size = fs.statSync(installer).size;
    const manifest = JSON.stringify({ versionLabel: '5122', platforms: { windows: { url: server.url('/setup/ZELBOPOS-Setup.exe') } } });
    // The installer trickles in over a few seconds, so the second click comes while it downloads.
    server.routes({
      '/ZELBOPOS/.latest.json': { body: manifest },
      '/ZELBOOffice/.latest.json': { status: 404 },
      '/setup/ZELBOPOS-Setup.exe': { body_file: installer, rate_bps: Math.ceil(size / 4) },
    });

    assert.deepEqual(await invoke('apps_prepare', { id: 'zelbopos' }), {
      resolved: { id: 'zelbopos', kind: 'update', name: 'ZELBO POS', fromVersion: '5120', toVersion: '5122', sizeBytes: size },
    });
    await app.page.evaluate(() => {
      window.__update = window.__QUORVEL__.invoke('apps_update', { id: 'zelbopos' })
        .then((resolved) => ({ resolved }), (rejected) => ({ rejected }));
    });
    await waitFor(async () => (await heard()).some((r) => r.state === 'downloading'), { what: 'the download to begin' });
    assert.deepEqual(await invoke('apps_install', { id: 'zelbopos' }),
      { rejected: 'ZELBO POS is already being installed or updated. Wait until it has finished.', type: 'string' });
    const running = await invoke('apps_operations');
    assert.deepEqual(running.resolved?.map((r) => [r.id, r.state]), [['zelbopos', 'downloading']], JSON.stringify(running));

    // The command answers once the installer has started, while it still runs.
    assert.deepEqual(await app.page.evaluate(() => window.__update), { resolved: null }, app.diagnostics());
    await waitFor(() => fs.existsSync(path.join(bin, 'running')), { what: 'the stand-in installer to start' });
    assert.equal((await heard()).at(-1).state, 'installerRunning');

    fs.writeFileSync(path.join(bin, 'release'), '');
    await waitFor(async () => (await heard()).at(-1).state === 'done', { timeout: 20000, what: 'the installer\'s end' });
    const records = await heard();
    assert.deepEqual(records.map((r) => r.state), ['confirming', 'downloading', 'verifying', 'installerRunning', 'done']);
    assert.deepEqual(records.at(-1), {
      id: 'zelbopos', kind: 'update', state: 'done', name: 'ZELBO POS', fromVersion: '5120', toVersion: '5122',
      installedVersion: '5122', updated: true, error: null, kept: false,
    });
    assert.deepEqual(Object.keys(records.at(-1)),
      ['id', 'kind', 'state', 'name', 'fromVersion', 'toVersion', 'installedVersion', 'updated', 'error', 'kept']);
    await app.waitForLog(/\[INFO\] Apps: ZELBO POS installer ended; installed 5120 -> 5122$/m);
  });

  // The same through the page, as the owner does it: confirm, progress, "Installer running", and the
  // end told on the card without leaving the view; then an installer that changes nothing.
  test('the card follows an update to its end: updated, then an installer that left the old build', async () => {
    const page = app.page;
    const pictures = path.join(ARTIFACTS_ROOT, 'install-flow');
    fs.mkdirSync(pictures, { recursive: true });
    const card = 'article[data-id="zelbopos"]';
    const offer = (label) => server.routes({
      '/ZELBOPOS/.latest.json': { body: JSON.stringify({ versionLabel: label, platforms: { windows: { url: server.url('/setup/ZELBOPOS-Setup.exe') } } }) },
      '/ZELBOOffice/.latest.json': { status: 404 },
      '/setup/ZELBOPOS-Setup.exe': { body_file: installer, rate_bps: Math.ceil(fs.statSync(installer).size / 3) },
    });
    // The stand-in installer writes what new-descriptor.xml holds into the prefix when it ends.
    const runInstaller = async (label, writes, outcome) => {
      for (const name of ['running', 'release']) fs.rmSync(path.join(bin, name), { force: true });
      fs.writeFileSync(path.join(work, 'new-descriptor.xml'), descriptor(writes));
      offer(label);
      await page.evaluate(() => { window.location.hash = '#/start'; });
      await page.evaluate(() => { window.location.hash = '#/apps'; });
      await page.click(`${card}[data-state="update"] button.action`, { timeout: 30000 });
      await page.click('.dialog button.confirm');
      await page.waitForSelector(`${card}[data-state="downloading"] button.cancel-download`, { timeout: 10000 });
      await page.waitForSelector(`${card}[data-state="installerRunning"]`, { timeout: 30000 });
      assert.equal(await page.isDisabled(`${card} button.action`), true);
      await page.screenshot({ path: path.join(pictures, `installer-running-${label}.png`) });
      fs.writeFileSync(path.join(bin, 'release'), '');
      await page.waitForSelector(`${card} .outcome`, { timeout: 30000 });
      assert.equal(await page.textContent(`${card} .outcome-text`), outcome);
      await page.screenshot({ path: path.join(pictures, `installer-ended-${label}.png`) });
    };

    await runInstaller('5124', '5124', 'ZELBO POS updated to 5124');
    // The card's versions were read again: nothing newer is offered now.
    await page.waitForSelector(`${card}[data-state="upToDate"]`, { timeout: 30000 });

    // A newer build is offered, but the installer leaves 5124 in place.
    await runInstaller('5125', '5124', 'The installer closed; ZELBO POS is still 5124.');
    assert.equal(await page.isVisible(`${card} .outcome button.retry`), true);
    await page.click(`${card} .outcome button.retry`);
    await page.waitForSelector('.dialog h2');
    await page.keyboard.press('Escape');
  });
});
