// The program as a package installs it (QUORVEL_BIN points into the unpacked .deb, see
// check_deb.sh): it starts on its own, and start with login points at the installed executable.
// A package of a build without test switches (the one users get) cannot be driven through the
// page (its DevTools endpoint is off), so check_deb.sh says which kind it is and only the start is
// checked there; the release checks (tests/release/) cover what such a build refuses.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { QUORVEL_BIN, launchApp, waitFor } from '../e2e/harness.mjs';

function invoke(page, cmd, args = {}) {
  return page.evaluate(async ([c, a]) => {
    try {
      return { ok: true, value: await window.__QUORVEL__.invoke(c, a) };
    } catch (err) {
      return { ok: false, error: String(err) };
    }
  }, [cmd, args]);
}

const testSwitches = process.env.QUORVEL_PACKAGE_TEST_SWITCHES !== 'OFF';

describe('the installed program', { timeout: 120000 }, () => {
  let app;

  before(async () => {
    assert.ok(fs.existsSync(QUORVEL_BIN), `nothing installed at ${QUORVEL_BIN}`);
    app = await launchApp({ attach: testSwitches, config: testSwitches ? {} : null });
  }, { timeout: 60000 });

  after(async () => {
    await app?.stop();
  }, { timeout: 30000 });

  test('starts and shows its window', async () => {
    await app.waitForLog(/^\d+ \[INFO\] App started, setting it up\.\.\.$/m);
    const window = await app.waitForWindowViewable({ timeout: 30000 });
    assert.equal(window.width, 800);
    assert.equal(window.height, 600);
  });

  if (testSwitches) test('start with login registers the installed executable', async () => {
    const entry = path.join(app.dirs.config, 'autostart', 'quorvel.desktop');
    // The registration is made before the settings copy is stored, so it holds even when this
    // run has no database open (no keyring here).
    await invoke(app.page, 'set_start_with_login', { enabled: true });
    const text = await waitFor(() => fs.existsSync(entry) && fs.readFileSync(entry, 'utf8'), { what: entry });
    assert.match(text, new RegExp(`^Exec=${fs.realpathSync(QUORVEL_BIN).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'm'));
    assert.deepEqual(await invoke(app.page, 'get_start_with_login'), { ok: true, value: true });
    await invoke(app.page, 'set_start_with_login', { enabled: false });
    assert.equal(fs.existsSync(entry), false);
  });
});
