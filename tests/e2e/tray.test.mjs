// The tray: with a tray host on the display (trayer, an XEmbed tray), the icon brings a hidden
// window back without reloading the page, and its menu's Quit ends the program.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { XDisplay, launchApp, waitFor } from './harness.mjs';

const exec = promisify(execFile);

describe('tray', { timeout: 90000 }, () => {
  let display;
  let trayer;
  let app;

  const xdotool = async (...args) => (await exec('xdotool', args, { env: display.env })).stdout.trim();

  // The embedded icon is the window called exactly "quorvel" with the program's class that
  // trayer has taken in; the window tree gives its size and absolute position.
  async function iconGeometry() {
    const tree = (await exec('xwininfo', ['-root', '-tree'], { env: display.env })).stdout;
    const m = tree.match(/^\s*0x[0-9a-f]+ "quorvel": \("quorvel" "quorvel"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)$/m);
    return m ? { width: Number(m[1]), height: Number(m[2]), x: Number(m[3]), y: Number(m[4]) } : null;
  }

  async function clickIcon(button) {
    const icon = await waitFor(iconGeometry, { timeout: 15000, what: 'the tray icon' });
    await xdotool('mousemove', String(icon.x + Math.floor(icon.width / 2)), String(icon.y + Math.floor(icon.height / 2)));
    await xdotool('click', String(button));
  }

  before(async () => {
    display = await XDisplay.start();
    trayer = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '100', '--height', '32'], {
      env: display.env, stdio: 'ignore', detached: true,
    });
    trayer.unref();
    app = await launchApp({ display });
    await app.waitForWindowViewable();
  }, { timeout: 60000 });

  after(async () => {
    await app?.stop();
    try { process.kill(-trayer.pid, 'SIGKILL'); } catch { /* already gone */ }
    await display?.stop();
  }, { timeout: 30000 });

  test('a left click on the icon brings the closed window back with the page as it was', async () => {
    await app.page.evaluate(() => { window.__keptAcrossHide = 'still here'; });
    const main = await app.mainWindow();
    await display.requestClose(main.id);
    await app.waitForWindowHidden(main.id);
    await clickIcon(1);
    await app.waitForWindowViewable();
    await xdotool('key', 'Escape');  // the menu opens on a left click too
    assert.equal(await app.page.evaluate(() => window.__keptAcrossHide), 'still here');
    assert.equal((await app.mainWindow()).id, main.id);
  });

  test('Quit in the menu ends the program with code 0 and logs the exit', async () => {
    const viewable = async () =>
      (await xdotool('search', '--onlyvisible', '--class', 'quorvel').catch(() => '')).split(/\s+/).filter(Boolean).length;
    const before = await viewable();
    await clickIcon(3);
    // The menu is one more viewable window of the program; Up from an unselected menu selects
    // its last item, Quit.
    await waitFor(async () => (await viewable()) > before, { timeout: 10000, what: 'the tray menu' });
    await xdotool('key', 'Up', 'Return');
    const exit = await app.waitForExit({ timeout: 20000 });
    assert.deepEqual(exit, { code: 0, signal: null }, app.diagnostics());
    const lines = app.ownLog().split('\n');
    const requested = lines.findIndex((l) => / \[INFO\] Exit requested$/.test(l));
    const exiting = lines.findIndex((l) => / \[INFO\] App exiting$/.test(l));
    assert.ok(requested >= 0 && exiting > requested, app.ownLog());
  });
});
