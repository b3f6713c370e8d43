// The program users get (the release preset, no test switches) ignores every way in that the test
// build offers, and every way into the page engine's command line: the configuration override,
// the extra CA, the DevTools endpoint by variable, by argument and by the engine's flags (Qt drops
// the quotes inside a switch's name that a filter would not see), and a wrapper around the page's
// process. Registered only by a build without test switches (tests/CMakeLists.txt), so it always runs
// against such a build and fails when any of these works.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import { freePort, launchApp, observe } from '../e2e/harness.mjs';

async function answers(port) {
  try {
    await fetch(`http://127.0.0.1:${port}/json/version`, { signal: AbortSignal.timeout(1000) });
    return true;
  } catch {
    return false;
  }
}

// A page-process wrapper that leaves a mark when the engine runs it, then runs what it was given.
function wrapperScript(dir) {
  const mark = path.join(dir, 'wrapper-ran');
  const script = path.join(dir, 'wrap.sh');
  fs.writeFileSync(script, `#!/bin/sh\necho "$@" >> '${mark}'\nexec "$@"\n`, { mode: 0o755 });
  return { script, mark };
}

describe('the release build', { timeout: 120000 }, () => {
  test('refuses the test switches and every way into the page engine, with a log line for each', async () => {
    const [argPort, dashPort, flagsPort] = [await freePort(), await freePort(), await freePort()];
    const wrapper = wrapperScript(fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-wrap-')));
    const flags = `--remote-debug""ging-port=${flagsPort} --renderer-cmd-prefix=${wrapper.script}`;
    const app = await launchApp({
      attach: false,
      config: { ui_dir: '/etc', tls_extra_ca_file: '/etc/hostname' },
      args: [
        `--remote-debugging-port=${argPort}`,
        `-remote-debugging-port=${dashPort}`,
        `--renderer-cmd-prefix=${wrapper.script}`,
        '--no-sandbox',
      ],
      env: { QTWEBENGINE_CHROMIUM_FLAGS: flags },
    });
    try {
      await app.waitForLog(/\[INFO\] App started, setting it up/, { timeout: 30000 });
      await app.waitForWindowViewable({ timeout: 30000 });
      // Nobody answers on any DevTools port for the whole time, and the page's process ran
      // without the wrapper.
      const open = await observe(async () => {
        const ports = [];
        for (const port of [app.port, argPort, dashPort, flagsPort]) if (await answers(port)) ports.push(port);
        return ports;
      }, { duration: 4000 });
      assert.deepEqual(open, [], 'a DevTools endpoint answered');
      assert.equal(fs.existsSync(wrapper.mark), false, `the wrapper ran: ${fs.existsSync(wrapper.mark) && fs.readFileSync(wrapper.mark, 'utf8')}`);
      const refused = (what) => new RegExp(`\\[WARN\\] Test switch refused \\(this build has none\\): ${what}`);
      const log = app.ownLog();
      const quoted = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      for (const line of [
        'the configuration override .*config-override\\.json \\(--config / QUORVEL_CONFIG\\) is ignored',
        `the DevTools endpoint \\(--remote-debugging-port=${argPort}\\) is ignored`,
        `the switch -remote-debugging-port=${dashPort} is ignored`,
        `the switch ${quoted(`--renderer-cmd-prefix=${wrapper.script}`)} is ignored`,
        'the switch --no-sandbox is ignored',
        `the page engine's flags \\(QTWEBENGINE_CHROMIUM_FLAGS=${quoted(flags)}\\) are ignored: this build sets its own`,
      ]) assert.match(log, refused(line));
      assert.ok(app.running, app.diagnostics());
    } finally {
      await app.stop();
      fs.rmSync(path.dirname(wrapper.script), { recursive: true, force: true });
    }
  });
});
