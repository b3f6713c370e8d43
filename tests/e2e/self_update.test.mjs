// The program's own new version in the real program: the HTTPS test server offers 9.0.0 with a
// .deb signed now by Debian's minisign, whose public key the configuration carries. The start-up
// check finds it while the page may not listen yet; the page shows it anyway, and again after a
// reload (which hears no event: only its question can bring it back). Its notes are the server's
// text and stay text. "Install" downloads the package and checks it; the ready notice shows the
// administrator's command with the package the program checked, byte for byte the one served.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startHttpsServer } from '../support/https_server.mjs';
import { signedRelease } from '../support/signed_release.mjs';
import { handOver, launchApp, waitFor } from './harness.mjs';

const NOTES = 'Faster start.\n<b>bold</b><img src="x" onerror="window.__hacked = 1">';

describe('the program offers, downloads and checks its own new version', { timeout: 120000 }, () => {
  let work;
  let server;
  let app;
  let deb;

  const notice = () =>
    app.page.evaluate(() => {
      const aside = document.querySelector('.update-notice');
      if (!aside) return null;
      const text = (selector) => aside.querySelector(selector)?.textContent ?? null;
      return {
        state: aside.getAttribute('data-state'),
        version: text('.update-version strong'),
        notes: text('.update-notes'),
        markup: aside.querySelectorAll('.update-notes *').length,
        command: text('.update-command'),
        hacked: Boolean(window.__hacked),
        // The lowest contrast (WCAG's ratio) between a text of the notice and the ground it is
        // painted on, found by walking up to the first opaque background.
        contrast: (() => {
          const rgb = (css) => (css.match(/[\d.]+/g) ?? []).map(Number);
          const luminance = ([r, g, b]) => {
            const linear = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
            return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
          };
          const ground = (element) => {
            for (let e = element; e; e = e.parentElement) {
              const [r, g, b, a = 1] = rgb(getComputedStyle(e).backgroundColor);
              if (a >= 0.99) return [r, g, b];
            }
            return [255, 255, 255];
          };
          let lowest = Infinity;
          for (const e of aside.querySelectorAll('h2, p, code, strong')) {
            if (!e.textContent.trim()) continue;
            const [l1, l2] = [luminance(rgb(getComputedStyle(e).color)), luminance(ground(e))].sort((a, b) => b - a);
            lowest = Math.min(lowest, (l1 + 0.05) / (l2 + 0.05));
          }
          return lowest;
        })(),
      };
    });

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-self-update-'));
    server = await startHttpsServer(path.join(work, 'server'));
    const release = signedRelease(work, server, { notes: NOTES });
    deb = release.deb;
    server.routes(release.routes);
    handOver(work);
    app = await launchApp({
      config: {
        updater_endpoint: server.url('/latest.json'),
        updater_pubkey: release.pubkey,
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

  test('the find is shown, with the notes as text, and shown again after a reload', async () => {
    const shown = await waitFor(notice, { what: 'the update notice' });
    assert.equal(shown.version, '9.0.0');
    assert.equal(shown.notes, NOTES);
    assert.equal(shown.markup, 0);
    assert.equal(shown.hacked, false);
    assert.ok(shown.contrast >= 4.5, `the notice's texts can be read: contrast ${shown.contrast.toFixed(2)}`);
    await app.page.reload();
    const again = await waitFor(notice, { what: 'the update notice after a reload' });
    assert.equal(again.version, '9.0.0');
  });

  test('Install downloads the package and checks it; the ready notice gives the command for it', async () => {
    await app.page.click('.update-notice .install');
    const ready = await waitFor(async () => {
      const now = await notice();
      return now?.state === 'ready' ? now : null;
    }, { timeout: 30000, what: 'the ready notice' });
    const match = /^sudo apt install '(.+)'$/.exec(ready.command ?? '');
    assert.ok(match, `the command: ${ready.command}`);
    assert.ok(ready.contrast >= 4.5, `the ready notice's texts can be read: contrast ${ready.contrast.toFixed(2)}`);
    const packagePath = match[1];
    assert.equal(path.basename(packagePath), 'quorvel_9.0.0_amd64.deb');
    assert.ok(packagePath.startsWith(app.dirs.tmp), `${packagePath} is in the program's temporary folder`);
    assert.ok(fs.readFileSync(packagePath).equals(fs.readFileSync(deb)));
    assert.equal(fs.statSync(path.dirname(packagePath)).mode & 0o777, 0o700);
  });
});
