// The apps page against a real distribution server: the HTTPS test server on 127.0.0.1 with a
// test CA, a private Wine prefix holding one installed application, a signed installer made now,
// and a `wine` that only records what it was asked to start.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { makeCodeSigning } from '../support/code_signing.mjs';
import { tinyPe } from '../support/tiny_pe.mjs';
import { installZelboPos } from '../support/zelbo_pos.mjs';
import { handOver, launchApp, waitFor } from './harness.mjs';

const SERVER_SCRIPT = fileURLToPath(new URL('../support/https_server.py', import.meta.url));

function settle(page, name, args) {
  return page.evaluate(async ([n, a]) => {
    try {
      return { resolved: await window.__QUORVEL__.invoke(n, a) };
    } catch (err) {
      return { rejected: err };
    }
  }, [name, args]);
}

function makeSignedInstaller(dir) {
  const signing = makeCodeSigning(dir);
  fs.writeFileSync(path.join(dir, 'tiny.exe'), tinyPe());
  signing.sign(path.join(dir, 'tiny.exe'), path.join(dir, 'ZELBOPOS-Setup.exe'));
  return { installer: path.join(dir, 'ZELBOPOS-Setup.exe'), ca: signing.ca };
}

async function startDistServer(stateDir) {
  fs.mkdirSync(stateDir, { recursive: true });
  const proc = spawn('python3', [SERVER_SCRIPT, stateDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: proc.stdout });
  const port = await new Promise((resolve, reject) => {
    lines.once('line', (line) => resolve(Number(line.replace(/^port /, ''))));
    proc.once('exit', (code) => reject(new Error(`the distribution server ended with ${code}`)));
  });
  return {
    proc,
    url: (p) => `https://127.0.0.1:${port}${p}`,
    routes(map) {
      const file = path.join(stateDir, 'routes.json');
      fs.writeFileSync(`${file}.tmp`, JSON.stringify(map));
      fs.renameSync(`${file}.tmp`, file);
    },
    requests() {
      try {
        return fs.readFileSync(path.join(stateDir, 'requests.log'), 'utf8').split('\n').filter(Boolean);
      } catch {
        return [];
      }
    },
    caFile: path.join(stateDir, 'ca.pem'),
  };
}

describe('apps', { timeout: 120000 }, () => {
  let work;
  let server;
  let app;
  let signed;
  let wineRecord;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-apps-'));
    server = await startDistServer(path.join(work, 'server'));
    signed = makeSignedInstaller(work);
    // One file trusted for both: the server's TLS certificate and the installer's publisher.
    const cas = path.join(work, 'cas.pem');
    fs.writeFileSync(cas, fs.readFileSync(server.caFile, 'utf8') + fs.readFileSync(signed.ca, 'utf8'));
    server.routes({
      '/ZELBOPOS/.latest.json': {
        body: JSON.stringify({
          versionNumber: '1.4.2',
          versionLabel: '5121',
          platforms: { windows: { url: server.url('/setup/ZELBOPOS-Setup.exe') } },
        }),
      },
      '/ZELBOOffice/.latest.json': { body: JSON.stringify({ versionNumber: '2.0.0', versionLabel: '700' }) },
      '/setup/ZELBOPOS-Setup.exe': { body_file: signed.installer },
    });

    const winePrefix = path.join(work, 'wine');
    installZelboPos(winePrefix);

    const bin = path.join(work, 'bin');
    wineRecord = path.join(work, 'wine-started.txt');
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'wine'), `#!/bin/sh\nprintf '%s\\n' "$@" > '${wineRecord}'\n`, { mode: 0o755 });
    handOver(work);

    app = await launchApp({
      config: { distribution_base_url: server.url(''), tls_extra_ca_file: cas },
      env: { WINEPREFIX: winePrefix, PATH: `${bin}:${process.env.PATH}` },
    });
    await app.waitForWindowViewable();
  }, { timeout: 90000 });

  after(async () => {
    await app?.stop();
    server?.proc.kill('SIGKILL');
    if (work && !process.env.QUORVEL_E2E_KEEP) fs.rmSync(work, { recursive: true, force: true });
  }, { timeout: 30000 });

  test('the status of every app comes from the disk and the distribution server', async () => {
    const before = server.requests().length;
    const outcome = await settle(app.page, 'apps_get_apps_with_status', {});
    assert.deepEqual(outcome, {
      resolved: [
        {
          id: 'zelbopos',
          name: 'ZELBO POS',
          description: 'invoice register system at your Point-Of-Sale.',
          status: {
            installed: true,
            installed_version: '5120',
            latest_version: '5121',
            installed_version_number: '1.4.1',
            installed_version_label: '5120',
            latest_version_number: '1.4.2',
            latest_version_label: '5121',
            update_available: true,
          },
        },
        {
          id: 'zelbooffice',
          name: 'ZELBO Office',
          description: 'the management app for your ZELBO POS system.',
          status: {
            installed: false,
            installed_version: null,
            latest_version: null,
            installed_version_number: null,
            installed_version_label: null,
            latest_version_number: null,
            latest_version_label: null,
            update_available: false,
          },
        },
      ],
    }, app.diagnostics());
    // The manifest of the application that is not installed is never asked for.
    assert.deepEqual(server.requests().slice(before), ['GET /ZELBOPOS/.latest.json']);
    await app.waitForLog(/\[INFO\] apps_get_apps_with_status\n/);
    await app.waitForLog(/\[INFO\] get_apps_with_status \[AppCard \{ id: "zelbopos", .*update_available: true/);
  });

  test('the apps view shows what the backend found', async () => {
    await app.page.evaluate(() => { window.location.hash = '#/apps'; });
    const card = app.page.locator('article[data-id="zelbopos"]');
    await card.waitFor({ timeout: 15000 });
    await waitFor(async () => (await card.textContent()).includes('5121'), { timeout: 15000, what: 'the latest label on the card' });
    const office = await app.page.locator('article[data-id="zelbooffice"]').textContent();
    assert.ok(!office.includes('700'), `a latest version for an app that is not installed: ${office}`);
  });

  test('an update downloads the installer, checks its signature and starts it through wine', async () => {
    const outcome = await settle(app.page, 'apps_update', { id: 'zelbopos' });
    assert.deepEqual(outcome, { resolved: null }, app.diagnostics());
    const started = await waitFor(() => fs.existsSync(wineRecord) && fs.readFileSync(wineRecord, 'utf8'),
      { timeout: 10000, what: 'wine to be started' });
    // Each download has a folder of its own under the temporary folder.
    const folders = fs.readdirSync(app.dirs.tmp).filter((n) => n.startsWith('quorvel-download-'));
    assert.equal(folders.length, 1, folders.join(', '));
    const dest = path.join(app.dirs.tmp, folders[0], 'ZELBOPOS-Setup.exe');
    assert.equal(started, `${dest}\n`);
    assert.deepEqual(fs.readFileSync(dest), fs.readFileSync(signed.installer));
  });

  test('install and update failures come back as messages', async () => {
    assert.deepEqual(await settle(app.page, 'apps_install', { id: 'abc' }), { rejected: 'Unknown app id: abc' });
    assert.deepEqual(await settle(app.page, 'apps_update', { id: 'zelbooffice' }), { rejected: 'App is not installed.' });
    assert.deepEqual(await settle(app.page, 'apps_install', { id: 'zelbooffice' }),
      { rejected: 'Manifest missing download URL for this OS' });
  });
});
