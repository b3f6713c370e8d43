// `make demo` shows the program's own update: scripts/demo-setup.sh makes and publishes a demo
// release of Quorvel (a real .deb, signed with a minisign key made there), tools/dist_server.py
// serves it, and the real program, started in Slovenian with the demo's configuration, offers that
// version, downloads the package and checks it until it shows the administrator's command for it.
// The notice and the ready state are kept as screenshots, as the owner sees them. The apps view
// of the same demo stays what it was, and the server ends with the pid scripts/demo.sh holds.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { ARTIFACTS_ROOT, QUORVEL_BIN, freePort, handOver, launchApp, waitFor } from './harness.mjs';

const repoRoot = fileURLToPath(new URL('../../', import.meta.url));
const ARTIFACTS = path.join(ARTIFACTS_ROOT, 'demo');
const sl = JSON.parse(fs.readFileSync(path.join(repoRoot, 'ui/src/i18n/locales/sl.json'), 'utf8'));

// The demo's server as scripts/demo.sh starts it: resolves once it says it listens.
function startDemoServer(folder, port) {
  const child = spawn('python3', [path.join(repoRoot, 'tools/dist_server.py'), folder, '--port', String(port)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return new Promise((resolve, reject) => {
    let said = '';
    child.stdout.on('data', (chunk) => {
      said += chunk;
      if (/^port \d+$/m.test(said)) resolve({ child, exited });
    });
    child.once('exit', (code) => reject(new Error(`the demo server ended (${code}) before it listened: ${said}`)));
  });
}

const listens = (port) =>
  new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });

describe('make demo: the demo server offers a release of the program that the program takes', { timeout: 180000 }, () => {
  let work;
  let demo;
  let port;
  let server;
  let app;

  const published = () => JSON.parse(fs.readFileSync(path.join(demo, 'server/site/Quorvel/.updates/latest.json'), 'utf8'));
  const notice = () =>
    app.page.evaluate(() => {
      const aside = document.querySelector('.update-notice');
      if (!aside) return null;
      const text = (selector) => aside.querySelector(selector)?.textContent?.trim() ?? null;
      return {
        state: aside.getAttribute('data-state'),
        title: text('h2'),
        version: text('.update-version strong'),
        notes: text('.update-notes'),
        step: text('.update-step'),
        command: text('.update-command'),
      };
    });

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-demo-'));
    demo = path.join(work, 'demo');
    port = await freePort();
    execFileSync('bash', [path.join(repoRoot, 'scripts/demo-setup.sh'), QUORVEL_BIN, '--port', String(port)], {
      env: { ...process.env, QUORVEL_DEMO_DIR: demo },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    server = await startDemoServer(path.join(demo, 'server'), port);
    handOver(work);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    app = await launchApp({
      config: JSON.parse(fs.readFileSync(path.join(demo, 'config.json'), 'utf8')),
      env: { LANG: 'sl_SI.UTF-8', WINEPREFIX: path.join(demo, 'wine') },
    });
    await app.waitForWindowViewable();
  }, { timeout: 120000 });

  after(async () => {
    await app?.stop();
    if (server && server.child.exitCode === null && server.child.signalCode === null) {
      server.child.kill();
      await server.exited;
    }
    if (work && !process.env.QUORVEL_E2E_KEEP) fs.rmSync(work, { recursive: true, force: true });
  }, { timeout: 30000 });

  test('the notice offers the published version with its notes, in Slovenian', async () => {
    const release = published();
    const shown = await waitFor(notice, { timeout: 30000, what: 'the update notice' });
    await app.page.waitForTimeout(300);  // the last render before the picture
    await app.page.screenshot({ path: path.join(ARTIFACTS, 'sl-notice.png') });
    assert.equal(shown.version, release.version);
    assert.equal(shown.notes, release.notes);
    assert.equal(shown.title, sl['selfUpdate.title']);
  });

  test('Install brings it to ready with the command naming the demo\'s .deb, a real package of that version', async () => {
    const release = published();
    await app.page.click('.update-notice .install');
    const ready = await waitFor(async () => {
      const now = await notice();
      return now?.state === 'ready' ? now : null;
    }, { timeout: 60000, what: 'the ready notice' });
    await app.page.waitForTimeout(300);
    await app.page.screenshot({ path: path.join(ARTIFACTS, 'sl-ready.png') });
    assert.equal(ready.step, sl['selfUpdate.ready']);
    const match = /^sudo apt install '(.+)'$/.exec(ready.command ?? '');
    assert.ok(match, `the command: ${ready.command}`);
    const downloaded = match[1];
    const served = path.join(demo, 'server/site/Quorvel/releases', release.version, path.basename(downloaded));
    assert.equal(path.basename(downloaded), path.basename(new URL(release.platforms['linux-x86_64'].url).pathname));
    assert.ok(fs.readFileSync(downloaded).equals(fs.readFileSync(served)), `${downloaded} holds the served bytes`);
    const fields = execFileSync('dpkg-deb', ['--field', downloaded, 'Package', 'Version'], { encoding: 'utf8' });
    assert.equal(fields, `Package: quorvel\nVersion: ${release.version}\n`);
  });

  test('the apps view of the demo is as before: ZELBO POS 5120 installed with 5121 offered, ZELBO Office not installed', async () => {
    await app.page.evaluate(() => { window.location.hash = '#/apps'; });
    const pos = app.page.locator('article[data-id="zelbopos"]');
    await pos.waitFor({ timeout: 15000 });
    await waitFor(async () => {
      const text = await pos.textContent();
      return text.includes('5120') && text.includes('5121');
    }, { timeout: 15000, what: 'the installed and the offered build on the ZELBO POS card' });
    const office = await app.page.locator('article[data-id="zelbooffice"]').textContent();
    assert.ok(!office.includes('702'), `a latest version for an app that is not installed: ${office}`);
  });

  test('the demo server stopped by its pid, as scripts/demo.sh stops it, no longer holds its port', async () => {
    assert.equal(await listens(port), true);
    server.child.kill('SIGTERM');
    await server.exited;
    assert.equal(await listens(port), false);
  });
});
