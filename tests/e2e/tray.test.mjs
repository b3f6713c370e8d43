// The tray, the main window and the single instance, on a display with a tray host (trayer, an
// XEmbed tray) and a window manager (openbox, so that a window can really be minimised).
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { APP_IDENTIFIER, QUORVEL_BIN, XDisplay, launchApp, observe, sleep, waitFor } from './harness.mjs';

const exec = promisify(execFile);

// One INFO line of the program's own log; multiline, so that it also finds the line in the whole log.
const OWN_LINE = (text) => new RegExp(` \\[INFO\\] ${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'm');

// Processes of the program that run with the given data folder.
function instancesOf(dataHome) {
  const target = fs.realpathSync(QUORVEL_BIN);
  return fs.readdirSync('/proc').filter((pid) => /^\d+$/.test(pid)).filter((pid) => {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) !== target) return false;
      return fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`XDG_DATA_HOME=${dataHome}`);
    } catch {
      return false;  // gone, or not ours to read
    }
  });
}

describe('tray, main window and single instance', { timeout: 180000 }, () => {
  let display;
  let trayer;
  let app;

  const xdotool = async (...args) => (await exec('xdotool', args, { env: display.env })).stdout.trim();
  const viewableCount = async () =>
    (await xdotool('search', '--onlyvisible', '--class', 'quorvel').catch(() => '')).split(/\s+/).filter(Boolean).length;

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

  // A left click shows the window and opens the menu too; the window manager may close that
  // menu again when it activates the window. A menu still open is closed with a click outside
  // it (a key would go to whichever window has the focus).
  async function leftClickIcon() {
    const before = await viewableCount();
    await clickIcon(1);
    const shown = await app.waitForWindowViewable();
    await sleep(300);
    if ((await viewableCount()) > before + 1) {
      await xdotool('mousemove', '5', '1000');
      await xdotool('click', '1');
    }
    await waitFor(async () => (await viewableCount()) === before + 1, { timeout: 10000, what: 'only the window to be open' });
    return shown;
  }

  // Opens the menu with a right click and picks an item with the keyboard: from an unselected
  // menu, Down selects the first item (Open) and Up the last (Quit).
  async function chooseFromMenu(key) {
    const before = await viewableCount();
    await clickIcon(3);
    await waitFor(async () => (await viewableCount()) > before, { timeout: 10000, what: 'the tray menu' });
    await xdotool('key', key, 'Return');
  }

  async function closeMainWindow() {
    const main = await app.waitForWindowViewable();
    await display.requestClose(main.id);
    await app.waitForWindowHidden(main.id);
    return main;
  }

  const argsLines = () => app.stdout().split('\n').filter((l) => l.startsWith('second instance args: '));

  before(async () => {
    display = await XDisplay.start();
    await display.startWindowManager();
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

  test('closing the window hides it, logs the request and keeps the program running', async () => {
    await closeMainWindow();
    await app.waitForLog(OWN_LINE('Main window close requested -> hiding to tray'));
    assert.ok(app.running, app.diagnostics());
    await leftClickIcon();
  });

  test('a left click on the icon brings the closed window back with the page as it was', async () => {
    await app.page.evaluate(() => { window.__keptAcrossHide = 'still here'; });
    const main = await closeMainWindow();
    await leftClickIcon();
    assert.equal(await app.page.evaluate(() => window.__keptAcrossHide), 'still here');
    assert.equal((await app.mainWindow()).id, main.id);
  });

  test('Open in the menu brings the closed window back with the page as it was', async () => {
    await app.page.evaluate(() => { window.__keptAcrossOpen = 42; });
    const main = await closeMainWindow();
    await chooseFromMenu('Down');
    const shown = await app.waitForWindowViewable();
    assert.equal(shown.id, main.id);
    assert.equal(await app.page.evaluate(() => window.__keptAcrossOpen), 42);
  });

  test('a second launch hands its arguments over, shows the window and ends with code 0', async () => {
    await closeMainWindow();
    const windowsBefore = (await display.quorvelWindows()).length;
    const second = await app.launchAgain(['two words', 'C:\\dir\\', 'say "hi"', 'Bäckerei', '']);
    assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, second.stderr);
    assert.equal(second.stdout, '', 'the second launch prints nothing itself');

    await waitFor(() => argsLines().length === 1, { timeout: 10000, what: 'the arguments line of the first instance' });
    assert.equal(argsLines()[0],
      String.raw`second instance args: ["${QUORVEL_BIN}", "two words", "C:\\dir\\", "say \"hi\"", "Bäckerei", ""]`);
    await app.waitForWindowViewable();

    assert.deepEqual(instancesOf(app.dirs.data), [String(app.proc.pid)], 'exactly one process of the program');
    assert.equal((await display.quorvelWindows()).length, windowsBefore, 'the second launch made no window');
    assert.equal(app.ownLog().split('\n').filter((l) => OWN_LINE('App started, setting it up...').test(l)).length, 1,
      'the second launch wrote no log line');
    assert.ok(!app.ownLog().includes('second instance'), 'the arguments go to standard output only');
  });

  test('a minimised window stays minimised after a second launch and is restored by a tray click', async () => {
    const main = await app.waitForWindowViewable();
    await xdotool('windowminimize', String(main.id));
    await waitFor(async () => (await display.wmState(main.id)) === 'Iconic', { what: 'the window to be minimised' });

    const linesBefore = argsLines().length;
    const second = await app.launchAgain(['again']);
    assert.equal(second.code, 0, second.stderr);
    await waitFor(() => argsLines().length === linesBefore + 1, { timeout: 10000, what: 'the arguments line' });
    const restored = await observe(async () => (await display.wmState(main.id)) !== 'Iconic', { duration: 2000 });
    assert.deepEqual(restored, [], 'a second launch must not restore a minimised window');

    await leftClickIcon();
    assert.equal(await display.wmState(main.id), 'Normal');
  });

  test('Quit in the menu ends the program with code 0 and logs the exit', async () => {
    await chooseFromMenu('Up');
    const exit = await app.waitForExit({ timeout: 20000 });
    assert.deepEqual(exit, { code: 0, signal: null }, app.diagnostics());
    const lines = app.ownLog().split('\n');
    const requested = lines.findIndex((l) => OWN_LINE('Exit requested').test(l));
    const exiting = lines.findIndex((l) => OWN_LINE('App exiting').test(l));
    assert.ok(requested >= 0 && exiting > requested, app.ownLog());
  });
});
