// The real program in surroundings a developer's desktop rarely shows: a locale that writes
// numbers with a decimal comma, and a standard output whose reader has gone (`quorvel | head`).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { handOver, launchApp, sleep } from './harness.mjs';

// The decimal point a locale gives, as the C library's own `locale` tool reports it.
function decimalPoint(env) {
  try {
    const out = execFileSync('locale', ['-k', 'decimal_point'], {
      env: { ...process.env, ...env },
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    return out.match(/decimal_point="(.*)"/)?.[1];
  } catch {
    return undefined;
  }
}

// Environment for a decimal-comma locale: sl_SI.UTF-8 or de_DE.UTF-8 when the machine has one,
// else sl_SI.UTF-8 compiled with localedef into dir (LOCPATH). { skip } says why there is none.
function commaLocale(dir) {
  for (const name of ['sl_SI.UTF-8', 'de_DE.UTF-8']) {
    if (decimalPoint({ LC_ALL: name }) === ',') return { env: { LC_ALL: name } };
  }
  try {
    execFileSync('localedef', ['-i', 'sl_SI', '-f', 'UTF-8', path.join(dir, 'sl_SI.UTF-8')], { stdio: 'ignore' });
  } catch {
    // localedef also ends with 1 after mere warnings; the check below decides.
  }
  const env = { LC_ALL: 'sl_SI.UTF-8', LOCPATH: dir };
  if (decimalPoint(env) === ',') return { env };
  return {
    skip: 'no comma-decimal locale here, and localedef could not make sl_SI.UTF-8 '
      + '(the Debian package locales provides its sources)',
  };
}

// A real pipe (a FIFO) with both ends open; the writing end is for the program.
function makePipe(dir) {
  const fifo = path.join(dir, 'stdout.fifo');
  execFileSync('mkfifo', [fifo]);
  // The reading end first: opening the writing end waits for a reader.
  const reader = fs.openSync(fifo, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  const writer = fs.openSync(fifo, fs.constants.O_WRONLY);
  return { reader, writer };
}

describe('surroundings', { timeout: 180000 }, () => {
  let dir;

  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-surroundings-'));
    // A locale made here is read by the program.
    handOver(dir);
  });

  after(() => {
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('under a decimal-comma locale the idle line keeps its decimal point', async (t) => {
    const locale = commaLocale(dir);
    if (locale.skip) {
      t.skip(locale.skip);
      return;
    }
    const app = await launchApp({ env: locale.env, attach: false });
    try {
      await app.waitForLog(/App started, setting it up/);
      // Nobody touches this private display after this move, so the idle monitor sees the user
      // walk away within about 25 s, whatever its first poll found.
      execFileSync('xdotool', ['mousemove', '10', '10'], { env: app.display.env });
      const line = await app.waitForLog(/Idle monitor: User became idle \(is idle for (\S+) s\)/, { timeout: 60000 });
      assert.match(line[1], /^\d+\.\d$/, `${line[0]} under ${locale.env.LC_ALL}`);
    } finally {
      await app.stop();
    }
  });

  // As in `quorvel | head -c 10`: the reader is gone before the program writes its first lines.
  // (Once the web engine has started it ignores SIGPIPE itself, so a reader leaving later would
  // not show the fault.)
  test('a standard output whose reader has gone does not end the program, and its logs go on', async () => {
    const pipe = makePipe(dir);
    fs.closeSync(pipe.reader);
    let app;
    try {
      app = await launchApp({ stdoutFd: pipe.writer, attach: false });
      fs.closeSync(pipe.writer);
      pipe.writer = null;
      const window = await app.waitForWindowViewable({ timeout: 30000 });
      await app.waitForLog(/\[quorvel_lib::app_log\] App started, setting it up\.\.\.$/m, { log: 'shell' });
      // A close request makes one more line for both logs.
      await app.display.requestClose(window.id);
      await app.waitForLog(/\[quorvel_lib::app_log\] Main window close requested -> hiding to tray$/m, { log: 'shell' });
      await app.waitForLog(/\[INFO\] Main window close requested -> hiding to tray$/m);
      await sleep(1000);
      assert.equal(app.running, true, app.diagnostics());
      app.signal('SIGTERM');
      assert.deepEqual(await app.waitForExit(), { code: 0, signal: null }, app.diagnostics());
      assert.match(app.ownLog(), /\[INFO\] App exiting$/m);
      assert.match(app.shellLog(), /\] App exiting$/m);
    } finally {
      if (pipe.writer !== null) fs.closeSync(pipe.writer);
      await app?.stop();
    }
  });
});
