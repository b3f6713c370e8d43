// What the tray tells while the window is closed, in Slovenian, with a real desktop notification
// service: dunst on a private session bus, whose Notify calls dbus-monitor records. The icon's look
// and tooltip for offline, a clock 15 minutes off, a waiting update, a running download and a
// nearly full disk (pictures of the icon are kept); the menu's "Check for updates" and its item
// for the waiting update; a notification for each event, a new version only once; a click on one
// opening the window on its page; and none once the owner turned them off.
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { makeCodeSigning } from '../support/code_signing.mjs';
import { shippedProbe, startHttpsServer } from '../support/https_server.mjs';
import { tinyPe } from '../support/tiny_pe.mjs';
import { ARTIFACTS_ROOT, XDisplay, asTestUser, handOver, launchApp, observe, settle, testUser, waitFor } from './harness.mjs';
import { startTrayer, stopTrayer, trayDriver } from './tray_driver.mjs';
import { catalogue, lastTrayState, trayStates } from './tray_log.mjs';
import { installedPos } from './wine_prefix.mjs';

const exec = promisify(execFile);
const sl = catalogue('sl');
const PICTURES = path.join(ARTIFACTS_ROOT, 'tray');

const BUS_CONFIG = fileURLToPath(new URL('../support/test-user-bus.conf', import.meta.url));

// A private session bus with the notification service on it, and a record of every Notify call.
// The bus and the service are the program's user's, as a desktop's are; the record is kept by root.
async function startNotificationService(display, dir) {
  handOver(dir);
  const [daemon, ...daemonArgs] = asTestUser(['dbus-daemon', `--config-file=${BUS_CONFIG}`, '--nofork', '--print-address=1']);
  const bus = spawn(daemon, daemonArgs, { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    readline.createInterface({ input: bus.stdout }).once('line', resolve);
    bus.once('exit', (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
  });
  const env = { ...display.env, DBUS_SESSION_BUS_ADDRESS: address, HOME: dir, XDG_CONFIG_HOME: dir };
  const [notifier, ...notifierArgs] = asTestUser(['dunst']);
  const dunst = spawn(notifier, notifierArgs, { env, stdio: 'ignore' });
  let calls = '';
  const monitor = spawn('dbus-monitor', ['--address', address,
    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"], { stdio: ['ignore', 'pipe', 'ignore'] });
  monitor.stdout.on('data', (chunk) => {
    calls += chunk;
    fs.appendFileSync(path.join(dir, 'notify-calls.txt'), chunk);
  });
  await waitFor(async () => {
    const { stdout } = await exec('dbus-send', ['--bus=' + address, '--print-reply', '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.Notifications']);
    return /boolean true/.test(stdout);
  }, { timeout: 15000, what: 'dunst on the private bus' });
  return {
    address,
    // Each Notify call the service received: { app, title, body, actions }.
    received() {
      return calls.split(/^method call /m).slice(1).filter((block) => /member=Notify$/m.test(block)).map((block) => {
        const strings = [...block.matchAll(/^ {3}string "([\s\S]*?)"$/gm)].map((m) => m[1]);
        const actions = [...block.matchAll(/^ {6}string "([^"]*)"$/gm)].map((m) => m[1]);
        return { app: strings[0], title: strings[2], body: strings[3], actions };
      });
    },
    titles() { return this.received().map((n) => n.title); },
    ctl: (...args) => exec('dunstctl', args, { env }),
    stop() {
      for (const proc of [monitor, dunst, bus]) proc.kill('SIGTERM');
    },
  };
}

// A picture of the tray icon, four times its size, kept with the test's artifacts.
async function pictureOfIcon(tray, display, name) {
  const icon = await waitFor(tray.iconGeometry, { timeout: 15000, what: 'the tray icon' });
  const [screenWidth, screenHeight] = (await tray.xdotool('getdisplaygeometry')).split(/\s+/).map(Number);
  const left = Math.max(0, icon.x - 4);
  const top = Math.max(0, icon.y - 4);
  const width = Math.min(screenWidth - left, icon.width + 8);
  const height = Math.min(screenHeight - top, icon.height + 8);
  fs.mkdirSync(PICTURES, { recursive: true });
  const file = path.join(PICTURES, `${name}.png`);
  await exec('sh', ['-c', `xwd -silent -root | xwdtopnm 2>/dev/null | pnmcut -left ${left} -top ${top} -width ${width} -height ${height} `
    + '| pnmscale 4 | pnmtopng > "$0"', file], { env: display.env });
  return file;
}

// The text with its {name}s filled in.
const fill = (text, values) => text.replace(/\{(\w+)\}/g, (_, name) => values[name]);

describe('the tray tells with the window closed', { timeout: 240000 }, () => {
  let work;
  let display;
  let trayer;
  let service;
  let server;
  let app;
  let bin;
  const probe = shippedProbe();
  const tray = trayDriver(() => display, () => app);

  // The probe's answer: offline (503), or online with the server's clock moved by seconds.
  const probeAnswers = (answer) => ({ [probe.path]: answer === 'offline' ? { status: 503 } : { ...probe.route, date_offset_s: answer } });
  const offer = (probeAnswer, extra = {}) => server.routes({
    ...probeAnswers(probeAnswer),
    '/ZELBOPOS/.latest.json': {
      body: JSON.stringify({ versionLabel: '5122', platforms: { windows: { url: server.url('/setup/ZELBOPOS-Setup.exe') } } }),
    },
    '/ZELBOOffice/.latest.json': { status: 404 },
    ...extra,
  });

  const trayState = () => lastTrayState(app.shellLog());
  const waitForLook = (look, what) => waitFor(() => trayState()?.look === look && trayState(),
    { timeout: 30000, what: `the tray to look "${look}" (${what})` });

  const picture = (name) => pictureOfIcon(tray, display, name);

  // Waits for notifications with these titles to have been received, and returns them.
  const waitForTitles = (titles, what) => waitFor(() => {
    const received = service.received();
    return titles.every((title) => received.some((n) => n.title === title)) && received;
  }, { timeout: 30000, what: `the notification service to receive ${what}` });

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-tray-tells-'));
    // The notification service, run as the program's user, keeps its home in here.
    handOver(work);
    display = await XDisplay.start({ dir: work });
    await display.startWindowManager();
    trayer = startTrayer(display);
    service = await startNotificationService(display, fs.mkdtempSync(path.join(work, 'dunst-')));
    server = await startHttpsServer(path.join(work, 'server'));

    const signing = makeCodeSigning(fs.mkdtempSync(path.join(work, 'code-')));
    fs.writeFileSync(path.join(work, 'tiny.exe'), tinyPe());
    const installer = path.join(work, 'ZELBOPOS-Setup.exe');
    signing.sign(path.join(work, 'tiny.exe'), installer);
    const cas = path.join(work, 'cas.pem');
    fs.writeFileSync(cas, fs.readFileSync(server.caFile, 'utf8') + fs.readFileSync(signing.ca, 'utf8'));
    fs.copyFileSync(installer, path.join(work, 'served.exe'));

    // ZELBO POS 5120 installed; the stand-in installer runs until released, then leaves 5122.
    const winePrefix = path.join(work, 'wine');
    const pos = installedPos(winePrefix);
    const descriptor = path.join(pos, 'META-INF', 'AIR', 'application.xml');
    bin = path.join(work, 'bin');
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'wine'), '#!/bin/sh\n'
      + `: > '${bin}/running'\n`
      + `while [ ! -e '${bin}/release' ]; do sleep 0.05; done\n`
      + `sed -i 's/5120/5122/' '${descriptor}'\n`, { mode: 0o755 });
    handOver(work);

    server.routes(probeAnswers('offline'));
    app = await launchApp({
      display,
      // The window stays closed here: the hidden probe runs at the shown cadence, so that the
      // server's changes of answer reach the tray within the tests' waits.
      config: {
        distribution_base_url: server.url(''), probe_url: server.url(probe.path), tls_extra_ca_file: cas,
        probe_interval_hidden_ms: 5000,
      },
      env: {
        LANG: 'sl_SI.UTF-8', DBUS_SESSION_BUS_ADDRESS: service.address, WINEPREFIX: winePrefix, PATH: `${bin}:${process.env.PATH}`,
      },
    });
    app.installer = path.join(work, 'served.exe');
    await app.waitForWindowViewable();
  }, { timeout: 90000 });

  after(async () => {
    if (bin) fs.writeFileSync(path.join(bin, 'release'), '');
    await app?.stop();
    await server?.stop();
    service?.stop();
    if (trayer) stopTrayer(trayer);
    await display?.stop();
    if (work && !process.env.QUORVEL_E2E_KEEP) fs.rmSync(work, { recursive: true, force: true });
  }, { timeout: 30000 });

  test('closed the first time, the owner is told once that Quorvel keeps running', async () => {
    await tray.closeMainWindow();
    const title = sl['notice.keepsRunning.title'];
    const [told] = (await waitForTitles([title], 'the first close')).filter((n) => n.title === title);
    assert.deepEqual(told, { app: 'Quorvel', title, body: sl['notice.keepsRunning.body'], actions: ['default', sl['tray.open']] });
    await tray.leftClickIcon();
    await tray.closeMainWindow();
    await app.waitForLog(/\[INFO\] Main window close requested -> hiding to tray$/m);
    assert.equal(service.titles().filter((t) => t === title).length, 1, 'told once, not at every close');
    await app.waitForLog(/Notification \d+ shown by the desktop's service$/m, { log: 'shell' });
  });

  test('offline, then a clock 15 minutes off: the icon and the tooltip say it, the clock is told once', async () => {
    let state = await waitForLook('offline', 'the probe answers 503');
    assert.deepEqual(state.tooltip, ['Quorvel', sl['tray.tip.offline']]);
    await picture('offline');

    offer(900);
    state = await waitForLook('warning', 'the server\'s clock is 15 minutes ahead');
    assert.deepEqual(state.tooltip, ['Quorvel', fill(sl['tray.tip.drift'], { minutes: 15 })]);
    await picture('clock-drift');
    const title = fill(sl['notice.drift.title'], { minutes: 15 });
    await waitForTitles([title], 'the clock drift');
    // The probe goes on every 5 s and keeps finding the clock off: it is not told again.
    const repeats = await observe(() => service.titles().filter((t) => t === title).length > 1, { duration: 11000, interval: 500 });
    assert.equal(repeats.filter(Boolean).length, 0);

    offer(0);
    state = await waitForLook('plain', 'the clock is right again');
    assert.deepEqual(state.tooltip, ['Quorvel', sl['tray.tip.allWell']]);
    await picture('plain');
  });

  test('"Check for updates" finds ZELBO POS 5122: told once as new, offered in the menu and on the icon', async () => {
    const newVersion = fill(sl['notice.newVersion.title'], { name: 'ZELBO POS', version: '5122' });
    const waiting = sl['notice.check.waiting.title'];
    await tray.chooseFromMenu('Down', 'Down');
    const received = await waitForTitles([newVersion, waiting], 'the new version and the check\'s result');
    assert.equal(received.find((n) => n.title === waiting).body, fill(sl['tray.tip.update'], { name: 'ZELBO POS', version: '5122' }));
    const state = await waitForLook('update', 'an update waits');
    assert.deepEqual(state.menu, [sl['tray.open'], sl['tray.check'], fill(sl['tray.updateApp'], { name: 'ZELBO POS', version: '5122' }),
      '-', sl['tray.quit']]);
    assert.deepEqual(state.tooltip, ['Quorvel', fill(sl['tray.tip.update'], { name: 'ZELBO POS', version: '5122' })]);
    await picture('update-waiting');

    // Asked again: the result again, the same version not again.
    await tray.chooseFromMenu('Down', 'Down');
    await waitFor(() => service.titles().filter((t) => t === waiting).length === 2, { timeout: 30000, what: 'the second result' });
    assert.equal(service.titles().filter((t) => t === newVersion).length, 1);
  });

  test('the menu\'s update item asks in the page; the download, its end and the installer\'s end are told', async () => {
    const size = fs.statSync(app.installer).size;
    offer(0, { '/setup/ZELBOPOS-Setup.exe': { body_file: app.installer, rate_bps: Math.ceil(size / 6) } });
    await tray.chooseFromMenu('Down', 'Down', 'Down');
    await app.waitForWindowViewable();
    await app.page.waitForSelector('.dialog[role="dialog"] .confirm', { timeout: 30000 });
    assert.equal(await app.page.evaluate(() => window.location.hash), '#/apps');
    // The sidebar marks the waiting update on the apps entry, in the update's own look.
    await app.page.waitForSelector('a.nav-link[href="#/apps"] .badge.update', { timeout: 10000 });
    await app.page.keyboard.press('Enter');

    await tray.closeMainWindow();
    await waitForLook('busy', 'the installer downloads');
    await picture('downloading');
    // The download's line was in the tooltip while it ran: "..." until the size is known, then the
    // share as Slovenian writes it.
    const [before, after] = sl['tray.tip.download'].replace('{name}', 'ZELBO POS').split('{percent}');
    const shares = trayStates(app.shellLog()).map((t) => t.tooltip[1]).filter((line) => line?.startsWith(before))
      .map((line) => line.slice(before.length, -after.length));
    assert.ok(shares.some((share) => /^\d+\u00a0%$/.test(share)), `${shares}`);
    assert.ok(shares.every((share) => share === '...' || /^\d+\u00a0%$/.test(share)), `${shares}`);

    const downloaded = fill(sl['notice.downloaded.title'], { name: 'ZELBO POS' });
    await waitForTitles([downloaded], 'the finished download');
    await waitFor(() => fs.existsSync(path.join(bin, 'running')), { timeout: 30000, what: 'the stand-in installer to start' });
    assert.deepEqual(trayState().tooltip, ['Quorvel', fill(sl['tray.tip.installer'], { name: 'ZELBO POS' })]);
    fs.writeFileSync(path.join(bin, 'release'), '');

    const updated = fill(sl['notice.updated.title'], { name: 'ZELBO POS', version: '5122' });
    await waitForTitles([updated], 'the installer\'s end');
    const state = await waitForLook('plain', 'nothing waits any more');
    assert.deepEqual(state.menu, [sl['tray.open'], sl['tray.check'], '-', sl['tray.quit']]);
  });

  test('a click on a notification opens the window on its page', async () => {
    // The window is closed since the update above; the page behind it is on another view.
    await app.page.evaluate(() => { window.location.hash = '#/settings'; });
    await service.ctl('close-all');
    offer(900);
    await waitFor(() => service.titles().filter((t) => t === fill(sl['notice.drift.title'], { minutes: 15 })).length === 2,
      { timeout: 30000, what: 'the clock told again once it was off again' });
    await waitFor(async () => Number((await service.ctl('count', 'displayed')).stdout.trim()) === 1,
      { timeout: 10000, what: 'the notification on the screen' });
    await service.ctl('action', '0');
    await app.waitForWindowViewable();
    await waitFor(async () => (await app.page.evaluate(() => window.location.hash)) === '#/start',
      { timeout: 10000, what: 'the start page' });
    // Nothing waits since the update: the apps entry has no mark any more.
    await app.page.waitForSelector('a.nav-link[href="#/apps"] .badge', { state: 'detached', timeout: 10000 });
    await app.waitForLog(/Notification \d+ clicked: \/start$/m, { log: 'shell' });
  });

  test('turned off in Settings, nothing more is shown, and the choice is kept', async () => {
    assert.deepEqual(await settle(app.page, 'invoke', 'set_notifications', { enabled: false }), { resolved: null });
    assert.deepEqual(await settle(app.page, 'invoke', 'get_notifications', {}), { resolved: { enabled: false } });
    const before = service.received().length;
    offer(0);
    await waitForLook('plain', 'the clock is right again');
    offer(900);
    await waitForLook('warning', 'the clock is off again');
    await app.waitForLog(/\[INFO\] Notification not shown \(turned off\): clock-drift$/m);
    assert.equal(service.received().length, before);
    const kept = JSON.parse(fs.readFileSync(path.join(app.appDataDir, 'notifications.json'), 'utf8'));
    assert.equal(kept.enabled, false);
  });
});

// A nearly full disk: the data folder on a small ext4 file system of its own, loop-mounted in a
// private mount namespace (root, and a kernel that lends loop devices).
function loopMountUnavailable(dir) {
  try {
    execFileSync('truncate', ['-s', '32M', path.join(dir, 'probe.img')]);
    execFileSync('mkfs.ext4', ['-q', path.join(dir, 'probe.img')]);
    fs.mkdirSync(path.join(dir, 'm'));
    execFileSync('unshare', ['--mount', '--propagation', 'private', 'mount', '-o', 'loop', path.join(dir, 'probe.img'), path.join(dir, 'm')],
      { stdio: 'pipe' });
    return false;
  } catch (err) {
    return `cannot loop-mount a file system in a private mount namespace here: ${String(err.stderr || err.message).trim()}`;
  }
}

// A computer left alone: nobody opens the window, the program checks the applications by itself
// (every 3 s here), and its data is on a nearly full disk.
describe('a computer left alone, on a nearly full disk', { timeout: 120000 }, () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-tray-disk-'));
  const unavailable = loopMountUnavailable(work);
  let display;
  let trayer;
  let service;
  let server;
  let app;
  const tray = trayDriver(() => display, () => app);

  before(async () => {
    if (unavailable) return;
    // The connection is fine, so that the disk is what the icon shows.
    server = await startHttpsServer(path.join(work, 'server'));
    const probe = shippedProbe();
    server.routes({
      [probe.path]: { ...probe.route, date_offset_s: 0 },
      '/ZELBOPOS/.latest.json': { body: JSON.stringify({ versionLabel: '5122', platforms: { windows: { url: server.url('/setup.exe') } } }) },
      '/ZELBOOffice/.latest.json': { status: 404 },
    });
    const winePrefix = path.join(work, 'wine');
    installedPos(winePrefix);
    handOver(work);
    display = await XDisplay.start({ dir: work });
    trayer = startTrayer(display);
    service = await startNotificationService(display, fs.mkdtempSync(path.join(work, 'dunst-')));
    const image = path.join(work, 'data.img');
    execFileSync('truncate', ['-s', '64M', image]);
    // The file system's root belongs to the program's user, as its data home does.
    execFileSync('mkfs.ext4', ['-q', ...(testUser ? ['-E', `root_owner=${testUser.uid}:${testUser.gid}`] : []), image]);
    app = await launchApp({
      display,
      config: {
        probe_url: server.url(probe.path), distribution_base_url: server.url(''), tls_extra_ca_file: server.caFile,
        apps_check_interval_s: 3, probe_interval_hidden_ms: 5000,
      },
      env: { LANG: 'sl_SI.UTF-8', DBUS_SESSION_BUS_ADDRESS: service.address, WINEPREFIX: winePrefix },
      wrapper: ['unshare', '--mount', '--propagation', 'private',
        'sh', '-c', `mount -o loop '${image}' "$XDG_DATA_HOME" && exec "$@"`, 'sh'],
    });
  }, { timeout: 60000 });

  after(async () => {
    await app?.stop();
    await server?.stop();
    service?.stop();
    if (trayer) stopTrayer(trayer);
    await display?.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }, { timeout: 30000 });

  test('the icon warns, the tooltip names the disk and the owner is told how much is left', { skip: unavailable }, async () => {
    // The logs are on the mounted disk, out of this process's sight; the shell's lines are on
    // standard output too.
    const state = await waitFor(() => {
      const last = lastTrayState(app.stdout());
      return last?.tooltip.some((line) => line.startsWith('Na ')) && last;
    }, { timeout: 30000, what: 'the low disk in the tooltip' });
    assert.equal(state.look, 'warning');
    assert.ok(state.tooltip.includes(fill(sl['tray.tip.lowDisk'], { disk: app.dirs.data })), state.tooltip.join(' / '));
    await pictureOfIcon(tray, display, 'low-disk');
    const title = fill(sl['notice.lowDisk.title'], { disk: app.dirs.data });
    const told = await waitFor(() => service.received().find((n) => n.title === title), { timeout: 30000, what: 'the low disk told' });
    assert.match(told.body, /^Ostalo je le še \d+,\d\u00a0MB\. /);
  });

  test('the program finds ZELBO POS 5122 by itself and tells it once, however often it checks', { skip: unavailable }, async () => {
    const title = fill(sl['notice.newVersion.title'], { name: 'ZELBO POS', version: '5122' });
    const told = await waitFor(() => service.received().find((n) => n.title === title), { timeout: 30000, what: 'the new version told' });
    assert.equal(told.body, fill(sl['notice.newVersion.body'], { name: 'ZELBO POS' }));
    const checks = () => (app.stdout().match(/Tray: apps checked in the background$/gm) ?? []).length;
    const seen = checks();
    await waitFor(() => checks() >= seen + 2, { timeout: 30000, what: 'two more checks' });
    assert.equal(service.received().filter((n) => n.title === title).length, 1);
    assert.ok(lastTrayState(app.stdout()).menu.includes(fill(sl['tray.updateApp'], { name: 'ZELBO POS', version: '5122' })));
  });
});
