// Driving the tray icon the way a user does, on a display with a tray host (trayer, an XEmbed
// tray) and a window manager: clicks on the icon inside the tray, its menu chosen with the
// keyboard, the main window closed through the window manager.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';

import { waitFor } from './harness.mjs';

const exec = promisify(execFile);

// Starts trayer at the top right of the display; kill it with stopTrayer.
export function startTrayer(display) {
  const trayer = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '100', '--height', '32'], {
    env: display.env, stdio: 'ignore', detached: true,
  });
  trayer.unref();
  return trayer;
}

export function stopTrayer(trayer) {
  try { process.kill(-trayer.pid, 'SIGKILL'); } catch { /* already gone */ }
}

// display() and app() give the display and the program the tests use at the moment.
export function trayDriver(display, app) {
  const xdotool = async (...args) => (await exec('xdotool', args, { env: display().env })).stdout.trim();

  // The program's windows as the window tree lists them, with their absolute position.
  async function programWindows() {
    const tree = (await exec('xwininfo', ['-root', '-tree'], { env: display().env })).stdout;
    return [...tree.matchAll(/^\s*(0x[0-9a-f]+) "[^"\n]*": \("quorvel" "quorvel"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)$/gm)]
      .map((m) => ({ id: m[1], width: Number(m[2]), height: Number(m[3]), x: Number(m[4]), y: Number(m[5]) }));
  }

  // What X says of one window: viewable, override-redirect, and whether it lives inside another
  // window (the tray icon, which trayer has taken in) rather than on the root window.
  async function describeWindow(id) {
    const info = (await exec('xwininfo', ['-id', id, '-children'], { env: display().env })).stdout;
    const state = (await exec('xwininfo', ['-id', id], { env: display().env })).stdout;
    return {
      viewable: /Map State: IsViewable/.test(state),
      overrideRedirect: /Override Redirect State: yes/.test(state),
      embedded: !/Parent window id: 0x[0-9a-f]+ \(the root window\)/.test(info),
    };
  }

  // The tray icon is the program's window that trayer has taken in. Its name and class are the
  // same as the menu's window (and Qt gives every window XEmbed information); once the menu has
  // been shown, its window, mapped or not, may lie above the tray in the window tree, and a
  // search by name alone then finds the menu and the click misses the icon.
  async function iconGeometry() {
    for (const w of await programWindows()) {
      const d = await describeWindow(w.id).catch(() => null);
      if (d?.embedded && d.viewable) return w;
    }
    return null;
  }

  // The open tray menus: viewable windows of the program that bypass the window manager and are
  // not the icon. The main window is managed, so it never counts; nor does a count of viewable
  // windows, which cannot tell a menu from the window or an old menu from a new one; nor does the
  // tray icon's own message balloon, a tooltip window, which Qt draws where no notification
  // service runs.
  async function openMenus() {
    const menus = [];
    for (const w of await programWindows()) {
      const d = await describeWindow(w.id).catch(() => null);
      if (d && d.viewable && d.overrideRedirect && !d.embedded && !(await windowType(w.id)).includes('TOOLTIP')) menus.push(w.id);
    }
    return menus;
  }

  async function windowType(id) {
    const out = await exec('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { env: display().env }).catch(() => ({ stdout: '' }));
    return out.stdout;
  }

  // Closes a menu that is open with a click on an empty spot of the root window (a key would go to
  // whichever window has the focus), and waits until none is left.
  async function closeMenus() {
    await waitFor(async () => {
      if ((await openMenus()).length === 0) return true;
      await xdotool('mousemove', '5', '1000', 'click', '1');
      return false;
    }, { timeout: 10000, interval: 300, what: 'the tray menu to close' });
  }

  async function clickIcon(button) {
    const icon = await waitFor(iconGeometry, { timeout: 15000, what: 'the tray icon' });
    await xdotool('mousemove', String(icon.x + Math.floor(icon.width / 2)), String(icon.y + Math.floor(icon.height / 2)));
    await xdotool('click', String(button));
  }

  // A left click shows the window and opens the menu too (the window manager may close that menu
  // again when it activates the window). The menu is closed again so that the next step starts
  // with none open.
  async function leftClickIcon() {
    await closeMenus();
    await clickIcon(1);
    const shown = await app().waitForWindowViewable();
    await closeMenus();
    return shown;
  }

  // Opens the menu with a right click and picks an item with the keyboard: from an unselected
  // menu, Down selects the first item (Open), Down Down the second, and Up the last (Quit). The click is made only when
  // no earlier menu is open (a click outside an open menu only closes it), and the keys are sent
  // only once the new menu is open (before that they would go to whichever window has the focus).
  // An icon that trayer has only just taken in (a new program's, after the last one's went away)
  // can miss the first click while the tray lays itself out again; the click is made again then.
  async function chooseFromMenu(...keys) {
    await closeMenus();
    let menu = null;
    for (let attempt = 0; attempt < 3 && !menu; attempt++) {
      await clickIcon(3);
      [menu] = await waitFor(async () => {
        const open = await openMenus();
        return open.length ? open : null;
      }, { timeout: 4000, what: 'the tray menu to open on a right click' }).catch(() => [null]);
    }
    assert.ok(menu, 'the tray menu did not open on three right clicks');
    await xdotool('key', ...keys, 'Return');
    await waitFor(async () => !(await openMenus()).includes(menu), { timeout: 10000, what: 'the chosen menu to close' });
  }

  async function closeMainWindow() {
    const main = await app().waitForWindowViewable();
    await display().requestClose(main.id);
    await app().waitForWindowHidden(main.id);
    return main;
  }


  return { xdotool, programWindows, iconGeometry, openMenus, closeMenus, clickIcon, leftClickIcon, chooseFromMenu, closeMainWindow };
}
