// The disk check when the data folder lives on a RAM file system: the program runs in a private
// mount namespace (unshare) in which a real tmpfs is mounted on its data home, so nothing is
// mounted for anyone else and the mount goes away with the program.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchApp, testUser } from './harness.mjs';

// Mounting needs root (CAP_SYS_ADMIN) and a kernel that allows new mount namespaces.
function tmpfsUnavailable() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-tmpfs-probe-'));
  try {
    execFileSync('unshare', ['--mount', '--propagation', 'private', 'mount', '-t', 'tmpfs', 'probe', dir], { stdio: 'pipe' });
    return false;
  } catch (err) {
    return `cannot mount a tmpfs in a private mount namespace here: ${String(err.stderr || err.message).trim()}`;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The tmpfs belongs to the program's user, as its data home does.
const OWNER = testUser ? `,mode=0700,uid=${testUser.uid},gid=${testUser.gid}` : '';
const IN_PRIVATE_TMPFS = [
  'unshare', '--mount', '--propagation', 'private',
  'sh', '-c', `mount -t tmpfs -o size=256m${OWNER} quorvel-e2e "$XDG_DATA_HOME" && exec "$@"`, 'sh',
];

describe('a data folder on a tmpfs', { timeout: 90000, skip: tmpfsUnavailable() }, () => {
  let app;

  before(async () => {
    app = await launchApp({ wrapper: IN_PRIVATE_TMPFS });
  }, { timeout: 60000 });

  after(async () => {
    await app?.stop();
  }, { timeout: 30000 });

  test('the program really runs with its data on the tmpfs', () => {
    const mounts = fs.readFileSync(`/proc/${app.proc.pid}/mountinfo`, 'utf8');
    const line = mounts.split('\n').find((l) => l.split(' ')[4] === app.dirs.data);
    assert.match(line ?? '', / - tmpfs quorvel-e2e /, mounts);
  });

  test('is on no volume: a warning at start-up, null from "get_disk_status"', async () => {
    const status = await app.page.evaluate(() => window.__QUORVEL__.invoke('get_disk_status', {}));
    assert.equal(status, null);
    // The program's own log is on the tmpfs; the shell log's copy on standard output is not.
    const out = app.stdout();
    assert.match(out, /\[WARN\]\[quorvel_lib::app_log\] Disk monitor: could not compute disk payload \(no matching disk\?\)$/m);
    assert.doesNotMatch(out, /Disk monitor: (disk ok|LOW DISK SPACE)/);
  });
});
