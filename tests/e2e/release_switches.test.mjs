// A build without test switches (the release preset, QUORVEL_TEST_SWITCHES=OFF) ignores the
// configuration override and the DevTools endpoint and says so in its log. Runs when
// QUORVEL_BIN names such a build and QUORVEL_EXPECT_NO_TEST_SWITCHES=1 says so:
//   QUORVEL_EXPECT_NO_TEST_SWITCHES=1 QUORVEL_BIN=build/release/quorvel node --test tests/e2e/release_switches.test.mjs
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { launchApp, observe } from './harness.mjs';

const releaseBuild = process.env.QUORVEL_EXPECT_NO_TEST_SWITCHES === '1';

describe('a build without test switches', { timeout: 90000 }, () => {
  test('refuses --config, ui_dir, the extra CA and the DevTools endpoint, with a log line for each', async (t) => {
    if (!releaseBuild) return t.skip('QUORVEL_BIN is a build with test switches (set QUORVEL_EXPECT_NO_TEST_SWITCHES=1 with a release build)');
    const app = await launchApp({
      attach: false,
      config: { ui_dir: '/etc', tls_extra_ca_file: '/etc/hostname' },
      args: ['--remote-debugging-port=0'],
    });
    try {
      await app.waitForLog(/\[INFO\] App started, setting it up/, { timeout: 30000 });
      await app.waitForLog(/Test switch refused.*QTWEBENGINE_REMOTE_DEBUGGING\) is ignored/, { timeout: 10000 });
      assert.match(app.ownLog(), /\[WARN\] Test switch refused \(this build has none\): the configuration override .*config-override\.json \(--config \/ QUORVEL_CONFIG\) is ignored/);
      assert.match(app.ownLog(), /\[WARN\] Test switch refused \(this build has none\): the DevTools endpoint \(--remote-debugging-port=0\) is ignored/);
      // Nobody answers on the DevTools port for the whole time the program runs.
      const answered = await observe(async () => {
        try {
          await fetch(`http://127.0.0.1:${app.port}/json/version`);
          return true;
        } catch {
          return false;
        }
      }, { duration: 4000 });
      assert.deepEqual(answered, [], 'the DevTools endpoint answered');
      assert.ok(app.running, app.diagnostics());
    } finally {
      await app.stop();
    }
  });
});
