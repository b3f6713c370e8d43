// The single instance: a later launch of the same user on the same data hands over whatever its
// environment, what another user plants in the places involved neither receives a launch nor
// keeps the program from starting, and a crashed instance leaves nothing that stands in the way.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { APP_IDENTIFIER, QUORVEL_BIN, XDisplay, handOver, instancesOf, launchApp, waitFor } from './harness.mjs';

const NOBODY = 65534;
// The system's own Python: one under root's home (pyenv) is out of the other user's reach.
const PYTHON = '/usr/bin/python3';

// The line the running instance writes for a later launch with these arguments.
const argsLine = (args) =>
  `second instance args: [${[QUORVEL_BIN, ...args].map((a) => `"${a.replace(/[\\"]/g, '\\$&')}"`).join(', ')}]`;

// The stem the program names its lock and socket with: the identifier and a digest of its data folder.
const stemOf = (dirs) =>
  `${APP_IDENTIFIER}-${crypto.createHash('sha256').update(path.join(dirs.data, APP_IDENTIFIER)).digest('hex').slice(0, 16)}`;

async function launchAndHandOver(app, args, env) {
  const before = app.stdout().split('\n').filter((l) => l.startsWith('second instance args: ')).length;
  const second = await app.launchAgain(args, { env });
  assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, second.stderr);
  await waitFor(() => app.stdout().split('\n').filter((l) => l.startsWith('second instance args: ')).length > before,
    { timeout: 10000, what: 'the running instance to report the launch' });
  return app.stdout().split('\n').filter((l) => l.startsWith('second instance args: ')).at(-1);
}

describe('later launches of the same user', { timeout: 120000 }, () => {
  let app;

  before(async () => {
    app = await launchApp({ attach: false });
    await app.waitForWindowViewable();
  }, { timeout: 60000 });

  after(async () => { await app?.stop(); }, { timeout: 30000 });

  const otherTmp = () => {
    const dir = path.join(app.dirs.root, 'other-tmp');
    fs.mkdirSync(dir, { recursive: true });
    return dir;
  };
  const otherRuntime = () => {
    const dir = path.join(app.dirs.root, 'other-runtime');
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    return dir;
  };
  const environments = [
    { why: 'another TMPDIR', env: () => ({ TMPDIR: otherTmp() }) },
    { why: 'no XDG_RUNTIME_DIR', env: () => ({ XDG_RUNTIME_DIR: undefined }) },
    { why: 'another XDG_RUNTIME_DIR and TMPDIR', env: () => ({ XDG_RUNTIME_DIR: otherRuntime(), TMPDIR: otherTmp() }) },
  ];
  for (const { why, env } of environments) {
    test(`with ${why} hand over to the running instance`, async () => {
      const line = await launchAndHandOver(app, ['from', why], env());
      assert.equal(line, argsLine(['from', why]));
      assert.deepEqual(instancesOf(app.dirs.data), [String(app.proc.pid)], 'exactly one process of the program');
    });
  }

  test('the arguments are reported as given, Qt\'s own options included', async () => {
    const line = await launchAndHandOver(app, ['-style', 'fusion', '-reverse', 'quorvelapp://x'], {});
    assert.equal(line, argsLine(['-style', 'fusion', '-reverse', 'quorvelapp://x']));
  });
});

// A socket's address holds at most 107 bytes; deep runtime or data folders pass that. The program
// still listens in its private folder, and a later launch still hands over and ends with code 0.
describe('folders whose paths are too long for a socket address', { timeout: 240000 }, () => {
  let display;
  let root;

  before(async () => {
    display = await XDisplay.start();
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-long-'));
  }, { timeout: 30000 });
  after(async () => {
    await display?.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  }, { timeout: 30000 });

  // A folder of the user's alone whose path is exactly `bytes` long.
  const folderOf = (name, bytes) => {
    const base = path.join(root, name);
    const dir = path.join(base, 'd'.repeat(bytes - base.length - 1));
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    // The program runs as the tests' ordinary user when the tests run as root.
    handOver(root);
    return dir;
  };
  const rows = [
    { why: 'a runtime and a data folder of 120 bytes', runtime: 120, data: 120, socketIn: 'runtime' },
    { why: 'a runtime folder of 200 bytes', runtime: 200, data: null, socketIn: 'runtime' },
    { why: 'no runtime folder and a data folder of 160 bytes', runtime: null, data: 160, socketIn: 'data' },
  ];
  rows.forEach((row, n) => {
    test(`with ${row.why} a later launch hands over`, async () => {
      const runtime = row.runtime && folderOf(`runtime-${n}`, row.runtime);
      const data = row.data && folderOf(`data-${n}`, row.data);
      let app;
      try {
        app = await launchApp({
          display,
          attach: false,
          env: { XDG_RUNTIME_DIR: runtime || undefined, ...(data ? { XDG_DATA_HOME: data } : {}) },
        });
        await app.waitForWindowViewable();
        const line = await launchAndHandOver(app, ['from', row.why], {});
        assert.equal(line, argsLine(['from', row.why]));
        assert.doesNotMatch(app.stdout(), /cannot listen on/);
        const dataHome = data || app.dirs.data;
        const folder = row.socketIn === 'runtime' ? path.join(runtime, APP_IDENTIFIER) : path.join(dataHome, APP_IDENTIFIER, 'instance');
        const socket = path.join(folder, `${stemOf({ data: dataHome })}.sock`);
        assert.ok(fs.statSync(socket).isSocket(), socket);
        assert.equal(fs.statSync(socket).mode & 0o077, 0, 'only the user may connect');
      } finally {
        await app?.stop();
      }
    });
  });
});

describe('a socket left behind by a killed instance', { timeout: 120000 }, () => {
  let display;
  let killed;
  let next;

  const socketsIn = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((name) => name.endsWith('.sock')) : []);

  before(async () => { display = await XDisplay.start(); }, { timeout: 30000 });

  after(async () => {
    await next?.stop();
    killed?.removeFiles();
    await display?.stop();
  }, { timeout: 30000 });

  test('does not stop the next start, which then answers later launches itself', async () => {
    killed = await launchApp({ display, attach: false });
    await killed.waitForWindowViewable();
    killed.kill();
    await killed.waitForExit();
    const folder = path.join(killed.dirs.runtime, APP_IDENTIFIER);
    assert.equal(fs.statSync(folder).mode & 0o777, 0o700, 'the folder of the endpoint is the user\'s alone');
    const left = socketsIn(folder);
    assert.deepEqual(left, [`${stemOf(killed.dirs)}.sock`], 'the killed instance left its socket behind');
    const socket = fs.statSync(path.join(folder, left[0]));
    assert.ok(socket.isSocket());
    assert.equal(socket.mode & 0o077, 0, 'only the user may connect');
    assert.deepEqual(socketsIn(killed.dirs.tmp), [], 'nothing in the temporary folder');

    const d = killed.dirs;
    next = await launchApp({
      display,
      attach: false,
      env: { HOME: d.home, XDG_DATA_HOME: d.data, XDG_CONFIG_HOME: d.config, XDG_CACHE_HOME: d.cache, XDG_RUNTIME_DIR: d.runtime, TMPDIR: d.tmp },
    });
    await next.waitForWindowViewable();
    assert.deepEqual(socketsIn(folder), left);

    const line = await launchAndHandOver(next, ['ping'], {});
    assert.equal(line, argsLine(['ping']));
    assert.ok(next.running);
  });
});

// The hand-over endpoint met by something other than a launch, of the same user: a line without
// an end, and many idle connections. Each is cut off; the program stays and still takes a launch.
describe('the hand-over endpoint is bounded', { timeout: 120000 }, () => {
  let app;
  const endpoint = () => path.join(app.dirs.runtime, APP_IDENTIFIER, `${stemOf(app.dirs)}.sock`);
  // Resolves once the program has closed the connection: { open: ms it stayed, written: bytes taken }.
  const connection = (writeForever) => new Promise((resolve) => {
    const socket = net.connect(endpoint());
    const opened = Date.now();
    let written = 0;
    const chunk = Buffer.alloc(64 * 1024, 'a');
    const pump = () => {
      while (writeForever && !socket.destroyed && written < 512 * 1024 * 1024) {
        written += chunk.length;
        if (!socket.write(chunk)) return;
      }
    };
    socket.on('connect', pump);
    socket.on('drain', pump);
    socket.on('error', () => {});
    socket.on('close', () => resolve({ open: Date.now() - opened, written }));
  });

  before(async () => {
    app = await launchApp({ attach: false });
    await app.waitForWindowViewable();
  }, { timeout: 60000 });

  after(async () => { await app?.stop(); }, { timeout: 30000 });

  test('a line without an end is cut off long before it fills the memory', async () => {
    const { written } = await connection(true);
    assert.ok(written < 64 * 1024 * 1024, `${written} bytes were taken`);
    assert.ok(app.running, app.diagnostics());
  });

  test('idle connections are closed, and more than a few at once are refused at once', async () => {
    const results = await Promise.all(Array.from({ length: 20 }, () => connection(false)));
    const refused = results.filter((r) => r.open < 2000).length;
    assert.ok(refused >= 12, `only ${refused} of 20 refused at once: ${JSON.stringify(results.map((r) => r.open))}`);
    const line = await launchAndHandOver(app, ['after the flood'], {});
    assert.equal(line, argsLine(['after the flood']));
  });
});

// A listening socket (and, with a lock path, a held lock) planted by another user; it reports on
// its standard output every connection and what arrived on it.
const PLANTER = `
import fcntl, os, socket, sys
sock_path, lock_path = sys.argv[1], sys.argv[2]
os.makedirs(os.path.dirname(sock_path), mode=0o700, exist_ok=True)
if lock_path:
    lock = open(lock_path, 'w')
    fcntl.flock(lock, fcntl.LOCK_EX)
server = socket.socket(socket.AF_UNIX)
server.bind(sock_path)
server.listen()
print('ready', flush=True)
while True:
    conn, _ = server.accept()
    conn.settimeout(2)
    try:
        data = conn.recv(65536)
    except OSError:
        data = b''
    print('connection', data.decode(errors='replace'), flush=True)
    conn.close()
`;

async function plant(sockPath, lockPath = '') {
  const proc = spawn('setpriv', [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, '--clear-groups', PYTHON, '-c', PLANTER, sockPath, lockPath],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  proc.stdout.setEncoding('utf8').on('data', (chunk) => { out += chunk; });
  proc.stderr.setEncoding('utf8').on('data', (chunk) => { err += chunk; });
  await waitFor(() => {
    if (proc.exitCode !== null) throw new Error(`the planted listener ended: ${err}`);
    return out.startsWith('ready\n');
  }, { timeout: 10000, what: `a listener of uid ${NOBODY} at ${sockPath}` });
  return { received: () => out.slice('ready\n'.length), stop: () => proc.kill('SIGKILL') };
}

function cannotPlant() {
  if (process.getuid() !== 0) return 'needs root to act as another user (uid 65534) with setpriv';
  try {
    execFileSync('setpriv', [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, '--clear-groups', PYTHON, '-c', 'pass'], { stdio: 'pipe' });
    return false;
  } catch (err) {
    return `cannot run ${PYTHON} as uid ${NOBODY} with setpriv: ${String(err.stderr || err.message).trim()}`;
  }
}

describe('names and folders planted by another user', { timeout: 240000, skip: cannotPlant() }, () => {
  let display;

  before(async () => { display = await XDisplay.start(); }, { timeout: 30000 });
  after(async () => { await display?.stop(); }, { timeout: 30000 });

  // Each prepares the folders (the test root made passable for the other user) and plants.
  const cases = [
    {
      why: 'a socket at the name an instance once used in the temporary folder',
      plant: async (dirs) => {
        fs.chmodSync(dirs.tmp, 0o1777);
        return plant(path.join(dirs.tmp, stemOf(dirs)));
      },
    },
    {
      why: 'the program\'s folder, socket and lock in a runtime folder open to everyone',
      refusal: /XDG_RUNTIME_DIR: .* is open to other users \(mode 1777\)/,
      plant: async (dirs) => {
        fs.chmodSync(dirs.runtime, 0o1777);
        const folder = path.join(dirs.runtime, APP_IDENTIFIER);
        return plant(path.join(folder, `${stemOf(dirs)}.sock`), path.join(folder, `${stemOf(dirs)}.lock`));
      },
    },
    {
      why: 'the instance folder in the data folder, with a socket and the lock',
      refusal: /instance belongs to another user \(uid 65534\)/,
      plant: async (dirs) => {
        const folder = path.join(dirs.data, APP_IDENTIFIER, 'instance');
        fs.mkdirSync(path.dirname(folder), { mode: 0o755 });
        fs.mkdirSync(folder, { mode: 0o700 });
        fs.chownSync(folder, NOBODY, NOBODY);
        return plant(path.join(folder, `${stemOf(dirs)}.sock`), path.join(folder, `${stemOf(dirs)}.lock`));
      },
    },
  ];

  for (const c of cases) {
    test(`${c.why}: nothing is handed to it and the program starts`, async () => {
      let planted;
      let app;
      try {
        app = await launchApp({
          display,
          attach: false,
          prepare: async (dirs) => {
            fs.chmodSync(dirs.root, 0o711);
            planted = await c.plant(dirs);
          },
        });
        await app.waitForWindowViewable();
        const line = await launchAndHandOver(app, ['for the instance'], {});
        assert.equal(line, argsLine(['for the instance']));
        assert.equal(planted.received(), '', 'the other user\'s socket got a connection');
        if (c.refusal) assert.match(app.stdout(), new RegExp(`\\[WARN\\]\\[quorvel_lib::single_instance\\] .*${c.refusal.source}`));
      } finally {
        planted?.stop();
        await app?.stop();
      }
    });
  }
});
