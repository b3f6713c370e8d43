// Start-up and shutdown as the logs and the exit status tell them, and a start-up that cannot
// create its data folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { APP_IDENTIFIER, XDisplay, launchApp, observe } from './harness.mjs';

const OWN_LINE = (message) => new RegExp(`^(\\d+) \\[INFO\\] ${message}$`, 'm');
const SHELL_LINE = (target, message) =>
  new RegExp(`^\\[\\d{4}-\\d{2}-\\d{2}\\]\\[\\d{2}:\\d{2}:\\d{2}\\]\\[INFO\\]\\[${target}\\] ${message}$`, 'm');

describe('start-up and shutdown', { timeout: 90000 }, () => {
  let display;

  before(async () => {
    display = await XDisplay.start();
  }, { timeout: 20000 });

  after(async () => {
    await display?.stop();
  }, { timeout: 20000 });

  describe('a normal run', () => {
    let app;
    let mainWindow;
    let mapped;

    before(async () => {
      const maps = await display.watchMaps();
      try {
        app = await launchApp({ display, attach: false });
        mainWindow = await app.waitForWindowViewable();
      } finally {
        mapped = await maps.stop();
      }
    }, { timeout: 60000 });

    test('the main window is mapped once and is the only window mapped', () => {
      assert.deepEqual(mapped, [`0x${mainWindow.id.toString(16)}`]);
    });

    after(async () => {
      await app?.stop();
    }, { timeout: 30000 });

    test('both logs record the start in their own formats', async () => {
      const own = await app.waitForLog(OWN_LINE('App started, setting it up\\.\\.\\.'));
      // Milliseconds since the epoch, taken while this run was going on.
      const stamp = Number(own[1]);
      assert.ok(stamp >= app.startedAt - 5000 && stamp <= Date.now() + 5000, `odd time stamp ${own[1]}`);
      await app.waitForLog(SHELL_LINE('quorvel_lib::app_log', 'App started, setting it up\\.\\.\\.'), { log: 'shell' });
    });

    test('SIGTERM ends the program cleanly and is logged', async () => {
      app.signal('SIGTERM');
      const exit = await app.waitForExit({ timeout: 20000 });
      assert.deepEqual(exit, { code: 0, signal: null }, app.diagnostics());
      const lines = app.ownLog().split('\n');
      const requested = lines.findIndex((l) => OWN_LINE('Exit requested').test(l));
      const exiting = lines.findIndex((l) => OWN_LINE('App exiting').test(l));
      assert.notEqual(requested, -1, app.ownLog());
      assert.ok(exiting > requested, `"App exiting" is not after "Exit requested":\n${app.ownLog()}`);
    });
  });

  describe('a regular file where the data folder belongs', () => {
    const content = 'not a folder\n';
    let app;
    let maps;
    let exit;
    let viewable;

    before(async () => {
      maps = await display.watchMaps();
      try {
        app = await launchApp({
          display,
          attach: false,
          prepare: (dirs) => fs.writeFileSync(path.join(dirs.data, APP_IDENTIFIER), content),
        });
        // Watch for the window until the program has given up; the bound is only a safety net.
        const polling = observe(async () => (await display.quorvelWindows()).filter((w) => w.viewable),
          { duration: 30000, interval: 100, until: () => !app.running });
        exit = await app.waitForExit({ timeout: 30000 });
        viewable = (await polling).flat();
      } finally {
        await maps.stop();
      }
    }, { timeout: 60000 });

    after(async () => {
      await app?.stop();
    }, { timeout: 30000 });

    test('start-up stops with a non-zero exit code and the reason on stderr', () => {
      assert.equal(exit.signal, null, app.diagnostics());
      assert.notEqual(exit.code, 0, app.diagnostics());
      assert.match(app.stderr(), /^Failed to setup app: \S.*$/m);
    });

    test('no window is ever shown', async () => {
      assert.deepEqual(viewable, [], 'a viewable Quorvel window was seen');
      assert.deepEqual(maps.mapped(), [], 'a window was mapped');
    });

    test('the file in the way is left as it was', () => {
      const file = path.join(app.dirs.data, APP_IDENTIFIER);
      assert.ok(fs.statSync(file).isFile());
      assert.equal(fs.readFileSync(file, 'utf8'), content);
    });
  });

  describe('a configuration that cannot be read', () => {
    const missing = '/nonexistent/quorvel-config.json';
    let app;
    let exit;

    before(async () => {
      app = await launchApp({ display, attach: false, config: null, args: ['--config', missing] });
      exit = await app.waitForExit({ timeout: 30000 });
    }, { timeout: 60000 });

    after(async () => {
      await app?.stop();
    }, { timeout: 30000 });

    test('building stops with the error on stderr, then the fatal message', () => {
      assert.deepEqual(exit, { code: 1, signal: null }, app.diagnostics());
      const lines = app.stderr().split('\n');
      const error = lines.indexOf(`Error while building application: cannot read configuration file ${missing}`);
      assert.notEqual(error, -1, app.stderr());
      assert.equal(lines[error + 1], 'error while building application', app.stderr());
    });

    test('the error reaches the shell log and its copy on standard output, the own log is not opened yet', () => {
      const line = new RegExp(`^\\[\\d{4}-\\d{2}-\\d{2}\\]\\[\\d{2}:\\d{2}:\\d{2}\\]\\[ERROR\\]\\[quorvel_lib::app_log\\] ` +
        `Error while building application: cannot read configuration file ${missing}$`, 'm');
      assert.match(app.shellLog(), line);
      assert.match(app.stdout(), line);
      assert.equal(app.ownLog(), '');
    });
  });
});
