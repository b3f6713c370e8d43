// The real program in surroundings a developer's desktop rarely shows: a standard output whose
// reader has gone (`quorvel | head`).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchApp, sleep } from './harness.mjs';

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
  });

  after(() => {
    fs.rmSync(dir, { recursive: true, force: true });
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
