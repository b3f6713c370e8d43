// End-to-end harness: runs the real program on a private Xvfb with a private home, as an ordinary
// user, attaches to its page over the DevTools protocol and looks at its windows with the X tools. Everything it
// starts is stopped again by stop(), and, should a test file die half-way, by the exit hook below.
import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after } from 'node:test';
import { fileURLToPath } from 'node:url';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const repoRoot = fileURLToPath(new URL('../../', import.meta.url));

export const QUORVEL_BIN = process.env.QUORVEL_BIN || path.join(repoRoot, 'build/debug/quorvel');
export const X11_CLOSE = process.env.QUORVEL_X11_CLOSE || path.join(repoRoot, 'build/debug/tests/x11_close');
export const APP_IDENTIFIER = 'com.zelbo-pos.quorvel';
export const APP_ORIGIN = 'app://localhost/';
// Screenshots and window trees that tests keep for a look afterwards.
export const ARTIFACTS_ROOT = process.env.QUORVEL_ARTIFACTS_ROOT || path.join(path.dirname(QUORVEL_BIN), 'test-artifacts');
export const fixturePath = (...parts) => fileURLToPath(new URL(path.posix.join('fixtures', ...parts), import.meta.url));

// Every address the program would reach on its own points at a closed local port, so that no
// end-to-end run talks to the real servers.
export const LOCAL_ONLY_CONFIG = Object.freeze({
  distribution_base_url: 'https://127.0.0.1:9',
  probe_url: 'https://127.0.0.1:9/cdn-cgi/trace',
  updater_endpoint: 'https://127.0.0.1:9/latest.json',
});

// QUORVEL_E2E_KEEP=1 leaves the temp folders (logs, captured output) behind for a look afterwards.
const keepTemp = Boolean(process.env.QUORVEL_E2E_KEEP);

// ---------------------------------------------------------------------------------------------
// The program's user. A shop runs the program as an ordinary user, and the page engine's sandbox
// is on for it; the program turns the sandbox off when it runs as root (src/main.cpp). So when the
// tests run as root (CI and the developers' containers do) the program runs as the system user of
// tests/support/test-user.sh, with the sandbox on as in a shop, and the tests keep root for what
// needs it (mounts, another local user, reading the program's files). A developer who runs the
// tests as an ordinary user runs the program as that user.

const TEST_USER_SCRIPT = path.join(repoRoot, 'tests/support/test-user.sh');

function findTestUser() {
  if (process.getuid() !== 0) return null;
  const name = execFileSync(TEST_USER_SCRIPT, [QUORVEL_BIN, fixturePath('.')], { encoding: 'utf8' }).trim();
  const id = (flag) => Number(execFileSync('id', [flag, name], { encoding: 'utf8' }));
  return Object.freeze({ name, uid: id('-u'), gid: id('-g') });
}

// { name, uid, gid } of the user the program runs as, or null when it runs as the test runner.
export const testUser = findTestUser();

// The command line that runs argv as the program's user.
export function asTestUser(argv) {
  if (!testUser) return argv;
  return ['setpriv', `--reuid=${testUser.uid}`, `--regid=${testUser.gid}`, '--init-groups', ...argv];
}

// Gives what a test made as root (a folder and everything in it) to the program's user, as a
// shop's files belong to its user: the program must be able to write there, and Wine refuses a
// prefix its user does not own. Only root's own entries change hands, so what a test made as
// another user (an attacker's plant) stays that user's; links are changed themselves, never
// followed.
export function handOver(...paths) {
  if (!testUser) return;
  const give = (entry) => {
    try {
      const stat = fs.lstatSync(entry);
      if (stat.uid === 0) fs.lchownSync(entry, testUser.uid, testUser.gid);
      if (stat.isDirectory()) for (const name of fs.readdirSync(entry)) give(path.join(entry, name));
    } catch (err) {
      // A running program removes its own files while we walk.
      if (err.code !== 'ENOENT') throw err;
    }
  };
  for (const entry of paths) give(entry);
}

// The sources and the build may sit where the program's user cannot go (a clone under /root,
// 0700). test-user.sh lets that user alone pass through such a folder; should that fail, the tests
// stop here and name the folder and the fix.
let reachChecked = false;
function checkTestUserReach() {
  if (!testUser || reachChecked) return;
  const canReach = (target, test) => {
    const [file, ...args] = asTestUser(['test', test, target]);
    try {
      execFileSync(file, args, { stdio: 'ignore' });
      return true;
    } catch {
      return false;
    }
  };
  for (const [target, test] of [[QUORVEL_BIN, '-x'], [fixturePath('.'), '-r']]) {
    if (canReach(target, test)) continue;
    let blocked = path.resolve(target);
    for (let dir = path.dirname(blocked); ; dir = path.dirname(dir)) {
      if (!canReach(dir, '-x')) blocked = dir;
      if (dir === path.dirname(dir)) break;
    }
    throw new Error(`the program's user ${testUser.name} cannot reach ${target}: the tests run as root and start the program `
      + `as that user, whom ${blocked} keeps out. Let it pass with: chmod o+x ${blocked} (or, with the acl package: `
      + `setfacl -m u:${testUser.name}:x ${blocked}); or run the tests as an ordinary user.`);
  }
  reachChecked = true;
}

// ---------------------------------------------------------------------------------------------
// Leftovers. A test file's last hook stops whatever its tests left running (a failed or timed-out
// test never reaches its own clean-up, and a connected browser would keep Node from exiting).
// Should the process end some other way, the exit hook kills the rest synchronously.

const live = new Set();

function killGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
    return true;
  } catch {
    return false;
  }
}

function removeTree(dir) {
  if (keepTemp) return;
  try {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  } catch (err) {
    process.stderr.write(`could not remove ${dir}: ${err.message}\n`);
  }
}

function emergencyStopAll() {
  const items = [...live];
  live.clear();
  for (const item of items) item.kill?.();
  // Give the killed processes a moment to let go of their files before the folders go.
  if (items.length) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 300);
  for (const item of items) item.removeFiles?.();
}

process.on('exit', emergencyStopAll);
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => {
    emergencyStopAll();
    process.exit(128 + os.constants.signals[signal]);
  });
}

if (process.env.NODE_TEST_CONTEXT) {
  after(async () => {
    for (const item of [...live].reverse()) await item.stop().catch((err) => process.stderr.write(`clean-up: ${err.message}\n`));
  }, { timeout: 60000 });
}

// ---------------------------------------------------------------------------------------------
// Small waiting tools. Every wait has a bound; a timeout names what was awaited.

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(probe, { timeout = 15000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
      lastError = undefined;
    } catch (err) {
      lastError = err;
    }
    if (Date.now() >= deadline) {
      const detail = lastError ? ` (last error: ${lastError.message ?? lastError})` : '';
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${detail}`);
    }
    await sleep(interval);
  }
}

// Samples probe for the whole duration (or until until() holds) and returns every truthy sample:
// for "this never happens" checks.
export async function observe(probe, { duration = 3000, interval = 150, until = () => false } = {}) {
  const seen = [];
  const end = Date.now() + duration;
  while (Date.now() < end && !until()) {
    const value = await probe();
    if (value && (!Array.isArray(value) || value.length)) seen.push(value);
    await sleep(interval);
  }
  return seen;
}

function withTimeout(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

function run(file, args, { env, timeout = 10000, okCodes = [0] } = {}) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { env, timeout, encoding: 'utf8', killSignal: 'SIGKILL' }, (err, stdout, stderr) => {
      const code = err ? (typeof err.code === 'number' ? err.code : null) : 0;
      if (okCodes.includes(code)) return resolve({ code, stdout, stderr });
      reject(new Error(`${file} ${args.join(' ')} failed (${err?.code ?? err?.signal}): ${stderr || err?.message}`));
    });
  });
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function readText(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT' || err.code === 'ENOTDIR') return '';
    throw err;
  }
}

// The environment base with the changes made: a value of undefined removes the variable.
function changedEnv(base, changes) {
  const env = { ...base };
  for (const [key, value] of Object.entries(changes)) {
    if (value === undefined) delete env[key];
    else env[key] = String(value);
  }
  return env;
}

function tail(text, lines = 25) {
  return text.split('\n').slice(-lines).join('\n');
}

// ---------------------------------------------------------------------------------------------
// X display

export class XDisplay {
  constructor(name, proc, dir, ownsDir) {
    this.name = name;
    this.proc = proc;
    this.dir = dir;
    this.ownsDir = ownsDir;
    this.env = { ...process.env, DISPLAY: name };
    this.stopped = false;
    live.add(this);
  }

  static async start({ dir, timeout = 15000 } = {}) {
    const ownsDir = !dir;
    dir ??= fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-xvfb-'));
    const errFd = fs.openSync(path.join(dir, 'xvfb.stderr'), 'w');
    // -displayfd lets Xvfb pick a free display and tells us which once it accepts clients.
    const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', errFd, 'pipe'],
      detached: true,
    });
    proc.unref();
    fs.closeSync(errFd);
    let announced = '';
    try {
      const number = await withTimeout(
        new Promise((resolve, reject) => {
          proc.stdio[3].setEncoding('utf8');
          proc.stdio[3].on('data', (chunk) => {
            announced += chunk;
            if (announced.includes('\n')) resolve(announced.trim());
          });
          proc.once('exit', (code, signal) => reject(new Error(`Xvfb exited (${code ?? signal}): ${readText(path.join(dir, 'xvfb.stderr'))}`)));
          proc.once('error', reject);
        }),
        timeout,
        'Xvfb to announce its display',
      );
      proc.stdio[3].destroy();
      return new XDisplay(`:${number}`, proc, dir, ownsDir);
    } catch (err) {
      killGroup(proc.pid, 'SIGKILL');
      if (ownsDir) removeTree(dir);
      throw err;
    }
  }

  async stop() {
    if (this.stopped) return;
    this.stopped = true;
    live.delete(this);
    if (this.windowManager) {
      live.delete(this.windowManager);
      this.windowManager.kill();
    }
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      const exited = new Promise((resolve) => this.proc.once('exit', resolve));
      this.proc.kill('SIGTERM');
      await withTimeout(exited, 5000, 'Xvfb to stop').catch(() => killGroup(this.proc.pid, 'SIGKILL'));
    }
    if (this.ownsDir) removeTree(this.dir);
  }

  kill() {
    killGroup(this.proc.pid, 'SIGKILL');
  }

  removeFiles() {
    if (this.ownsDir) removeTree(this.dir);
  }

  // Top-level windows whose name starts with "Quorvel" (case matters: Qt's hidden group leader
  // is called "quorvel", and xdotool's search ignores case).
  async quorvelWindows() {
    const found = await run('xdotool', ['search', '--name', '^Quorvel'], { env: this.env, okCodes: [0, 1] });
    const ids = found.stdout.split(/\s+/).filter(Boolean).map(Number);
    const windows = [];
    for (const id of ids) {
      const info = await this.windowInfo(id).catch(() => null);  // it may be gone by now
      if (info && info.name.startsWith('Quorvel')) windows.push(info);
    }
    return windows;
  }

  async windowInfo(id) {
    const { stdout: wininfo } = await run('xwininfo', ['-id', String(id)], { env: this.env });
    const { stdout: props } = await run('xprop', ['-id', String(id), '_NET_WM_NAME', 'WM_NAME'], { env: this.env });
    const field = (label) => wininfo.match(new RegExp(`^\\s*${label}:\\s*(.*)$`, 'm'))?.[1]?.trim();
    const quoted = (atom) => {
      const m = props.match(new RegExp(`^${atom}\\([^)]*\\) = "(.*)"$`, 'm'));
      return m ? m[1].replace(/\\(.)/g, '$1') : undefined;
    };
    return {
      id,
      name: quoted('_NET_WM_NAME') ?? quoted('WM_NAME') ?? '',
      mapState: field('Map State'),
      viewable: field('Map State') === 'IsViewable',
      width: Number(field('Width')),
      height: Number(field('Height')),
    };
  }

  // What the display holds right now, for a failed test to leave behind: the whole window tree
  // and a picture of the root window, under test-artifacts/<label>-<time>.{tree.txt,png}.
  async snapshot(label) {
    const dir = path.join(ARTIFACTS_ROOT, 'display');
    fs.mkdirSync(dir, { recursive: true });
    const base = path.join(dir, `${label.replace(/[^\w.-]+/g, '_')}-${Date.now()}`);
    const tree = await run('xwininfo', ['-root', '-tree'], { env: this.env }).catch((err) => ({ stdout: String(err) }));
    // The tree shows no map state: add it, with the window type, for every window of the program.
    const ids = (await run('xdotool', ['search', '--class', 'quorvel'], { env: this.env, okCodes: [0, 1] })).stdout.split(/\s+/).filter(Boolean);
    const details = [];
    for (const id of ids) {
      const info = await run('xwininfo', ['-id', id], { env: this.env }).catch((err) => ({ stdout: String(err) }));
      const props = await run('xprop', ['-id', id, 'WM_CLASS', '_NET_WM_WINDOW_TYPE', 'WM_STATE'], { env: this.env }).catch((err) => ({ stdout: String(err) }));
      details.push(`--- ${id}\n${info.stdout}${props.stdout}`);
    }
    fs.writeFileSync(`${base}.tree.txt`, `${tree.stdout}\n${details.join('\n')}`);
    await new Promise((resolve) => {
      execFile('sh', ['-c', 'xwd -silent -root | xwdtopnm 2>/dev/null | pnmtopng > "$0"', `${base}.png`],
        { env: this.env, timeout: 10000 }, () => resolve());
    });
    return base;
  }

  // WM_NORMAL_HINTS as xprop prints them, plus the sizes as numbers.
  async normalHints(id) {
    const { stdout } = await run('xprop', ['-id', String(id), 'WM_NORMAL_HINTS'], { env: this.env });
    const size = (label) => {
      const m = stdout.match(new RegExp(`${label}: (\\d+) by (\\d+)`));
      return m ? { width: Number(m[1]), height: Number(m[2]) } : undefined;
    };
    return {
      text: stdout,
      minSize: size('program specified minimum size'),
      maxSize: size('program specified maximum size'),
    };
  }

  // ICCCM state of a top-level window: 'Normal', 'Iconic', 'Withdrawn', or null before a window
  // manager has set one.
  async wmState(id) {
    const { stdout } = await run('xprop', ['-id', String(id), 'WM_STATE'], { env: this.env });
    return stdout.match(/window state: (\w+)/)?.[1] ?? null;
  }

  // Openbox on this display, for tests that need what only a window manager does (iconifying).
  // It is stopped with the display.
  async startWindowManager({ timeout = 10000 } = {}) {
    const proc = spawn('openbox', ['--sm-disable'], { env: this.env, stdio: 'ignore', detached: true });
    proc.unref();
    const item = { stop: async () => killGroup(proc.pid, 'SIGTERM'), kill: () => killGroup(proc.pid, 'SIGKILL') };
    live.add(item);
    this.windowManager = item;
    await waitFor(async () => {
      const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: this.env });
      return /window id # 0x/.test(stdout);
    }, { timeout, interval: 200, what: 'the window manager to take over the display' });
  }

  // The close request a window manager sends when the user clicks the close button.
  async requestClose(id) {
    await run(X11_CLOSE, [String(id)], { env: this.env });
  }

  // Records every top-level window mapped on this display from now on (xev on the root window
  // with substructure events), so that a window shown for a moment is not missed between polls.
  async watchMaps({ timeout = 10000 } = {}) {
    const proc = spawn('xev', ['-root', '-event', 'substructure', '-event', 'property'], {
      env: this.env,
      stdio: ['ignore', 'pipe', 'ignore'],
      detached: true,
    });
    proc.unref();
    proc.stdout.unref();
    let text = '';
    proc.stdout.setEncoding('utf8');
    proc.stdout.on('data', (chunk) => { text += chunk; });
    const mapped = () => [...text.matchAll(/^MapNotify event[^\n]*\n\s*event 0x[0-9a-f]+, window (0x[0-9a-f]+)/gm)].map((m) => m[1]);
    const stop = async () => {
      live.delete(item);
      if (proc.exitCode === null && proc.signalCode === null) {
        const exited = new Promise((resolve) => proc.once('exit', resolve));
        proc.kill('SIGTERM');
        await withTimeout(exited, 5000, 'xev to stop').catch(() => killGroup(proc.pid, 'SIGKILL'));
      }
      return mapped();
    };
    const item = { stop, kill: () => killGroup(proc.pid, 'SIGKILL') };
    live.add(item);
    // A property change on the root window proves that xev is listening before anything starts.
    try {
      await waitFor(async () => {
        await run('xprop', ['-root', '-f', 'QUORVEL_E2E_MARK', '8s', '-set', 'QUORVEL_E2E_MARK', 'x'], { env: this.env });
        return text.includes('QUORVEL_E2E_MARK');
      }, { timeout, interval: 200, what: 'xev to listen on the root window' });
    } catch (err) {
      await stop();
      throw err;
    }
    return { mapped, stop };
  }
}

// ---------------------------------------------------------------------------------------------
// The program

export class App {
  // Options:
  //   args       extra command-line arguments
  //   env        extra environment (a value of undefined removes the variable)
  //   config     object written to a file and passed with --config, merged over LOCAL_ONLY_CONFIG;
  //              null passes no --config at all
  //   prepare    (dirs) => void, runs after the private folders exist and before the start
  //   display    an XDisplay to share; without it the app gets its own Xvfb and stops it
  //   attach     connect over the DevTools protocol and find the page (default true)
  //   stdoutFd   a descriptor to give the program as its standard output instead of a file
  //   wrapper    a command line to start the program under, run as the test runner (a mount needs
  //              root); the switch to the program's user, the program and its arguments follow it
  static async launch(options = {}) {
    const { args = [], env = {}, config = {}, prepare, attach = true, attachTimeout = 30000, stdoutFd, wrapper = [] } = options;
    checkTestUserReach();
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-'));
    const dirs = {
      root,
      home: path.join(root, 'home'),
      data: path.join(root, 'data'),
      config: path.join(root, 'config'),
      cache: path.join(root, 'cache'),
      runtime: path.join(root, 'runtime'),
      tmp: path.join(root, 'tmp'),
    };
    for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true });
    fs.chmodSync(dirs.runtime, 0o700);

    let display = options.display;
    let ownsDisplay = false;
    let app;
    try {
      if (!display) {
        display = await XDisplay.start({ dir: root });
        ownsDisplay = true;
      }
      const port = await freePort();
      const argv = [];
      if (config !== null) {
        const file = path.join(root, 'config-override.json');
        fs.writeFileSync(file, JSON.stringify({ ...LOCAL_ONLY_CONFIG, ...config }, null, 2));
        argv.push('--config', file);
      }
      argv.push(...args);
      if (prepare) await prepare(dirs);
      handOver(root);

      const childEnv = changedEnv({
        PATH: process.env.PATH,
        LANG: 'C.UTF-8',
        HOME: dirs.home,
        XDG_DATA_HOME: dirs.data,
        XDG_CONFIG_HOME: dirs.config,
        XDG_CACHE_HOME: dirs.cache,
        XDG_RUNTIME_DIR: dirs.runtime,
        TMPDIR: dirs.tmp,
        DISPLAY: display.name,
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      }, env);
      app = new App({ dirs, display, ownsDisplay, port, env: childEnv, argv, stdoutFd, wrapper });
      app.start();
      if (attach) await app.attach({ timeout: attachTimeout });
      return app;
    } catch (err) {
      if (app) await app.stop();
      else {
        if (ownsDisplay) await display.stop();
        removeTree(root);
      }
      throw err;
    }
  }

  constructor({ dirs, display, ownsDisplay, port, env, argv, stdoutFd, wrapper = [] }) {
    Object.assign(this, { dirs, display, ownsDisplay, port, env, argv, stdoutFd, wrapper });
    this.stdoutPath = path.join(dirs.root, 'stdout.txt');
    this.stderrPath = path.join(dirs.root, 'stderr.txt');
    this.appDataDir = path.join(dirs.data, APP_IDENTIFIER);
    this.ownLogPath = path.join(this.appDataDir, 'quorvel.log');
    this.shellLogPath = path.join(this.appDataDir, 'logs', 'quorvel.log');
    this.browser = null;
    this.page = null;
    this.exit = null;  // { code, signal } once the process has ended
    this.stopped = false;
  }

  start() {
    const out = this.stdoutFd ?? fs.openSync(this.stdoutPath, 'w');
    const err = fs.openSync(this.stderrPath, 'w');
    // Its own process group: the web engine's helper processes go down with it.
    const [file, ...args] = [...this.wrapper, ...asTestUser([QUORVEL_BIN, ...this.argv])];
    this.proc = spawn(file, args, { env: this.env, stdio: ['ignore', out, err], detached: true });
    this.proc.unref();
    if (out !== this.stdoutFd) fs.closeSync(out);
    fs.closeSync(err);
    this.startedAt = Date.now();
    this.exited = new Promise((resolve) => {
      this.proc.once('exit', (code, signal) => {
        this.exit = { code, signal };
        resolve(this.exit);
      });
      this.proc.once('error', (error) => {
        this.exit = { code: null, signal: null, error };
        resolve(this.exit);
      });
    });
    live.add(this);
  }

  get running() {
    return this.exit === null;
  }

  stdout() { return readText(this.stdoutPath); }
  stderr() { return readText(this.stderrPath); }
  ownLog() { return readText(this.ownLogPath); }
  shellLog() { return readText(this.shellLogPath); }

  // What a failing assertion should show about the program.
  diagnostics() {
    return [
      `exit: ${JSON.stringify(this.exit)}`,
      `--- stderr (tail) ---\n${tail(this.stderr())}`,
      `--- own log (tail) ---\n${tail(this.ownLog())}`,
    ].join('\n');
  }

  async waitForLog(pattern, { log = 'own', timeout = 15000 } = {}) {
    const read = () => (log === 'own' ? this.ownLog() : this.shellLog());
    return waitFor(() => read().match(pattern), { timeout, what: `${log} log to match ${pattern}` });
  }

  async attach({ timeout = 30000 } = {}) {
    const endpoint = `http://127.0.0.1:${this.port}`;
    const deadline = Date.now() + timeout;
    const left = () => Math.max(1000, deadline - Date.now());
    const alive = () => {
      if (!this.running) throw new Error(`the program ended before it could be attached to\n${this.diagnostics()}`);
    };
    // The endpoint answers only once the web engine is up; connectOverCDP itself does not retry.
    await waitFor(async () => {
      alive();
      const res = await fetch(`${endpoint}/json/version`, { signal: AbortSignal.timeout(2000) });
      return res.ok;
    }, { timeout: left(), interval: 200, what: `the DevTools endpoint ${endpoint}` });
    this.browser = await chromium.connectOverCDP(endpoint, { noDefaults: true, timeout: left() });
    this.page = await waitFor(() => {
      alive();
      return this.browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(APP_ORIGIN));
    }, { timeout: left(), what: `a page at ${APP_ORIGIN}` });
    return this.page;
  }

  // The main window as X sees it now, or null while it does not exist.
  async mainWindow() {
    const windows = await this.display.quorvelWindows();
    return windows.find((w) => w.viewable) ?? windows[0] ?? null;
  }

  async waitForWindowViewable({ timeout = 20000 } = {}) {
    return waitFor(async () => {
      if (!this.running) throw new Error(`the program ended\n${this.diagnostics()}`);
      const w = await this.mainWindow();
      return w?.viewable ? w : null;
    }, { timeout, interval: 150, what: 'a viewable Quorvel window' });
  }

  async waitForWindowHidden(id, { timeout = 10000 } = {}) {
    return waitFor(async () => {
      const w = await this.display.windowInfo(id).catch(() => null);
      return !w || !w.viewable;
    }, { timeout, what: `window ${id} to be hidden` });
  }

  // Starts the program once more with this instance's environment (same user folders, same
  // display), changed by env as in launch(), and waits for that launch to end.
  // What the test made in the launch's folders since the start goes to the program's user first.
  async launchAgain(args = [], { timeout = 20000, env = {} } = {}) {
    handOver(this.dirs.root);
    const [file, ...argv] = asTestUser([QUORVEL_BIN, ...args]);
    return new Promise((resolve) => {
      execFile(file, argv, { env: changedEnv(this.env, env), timeout, encoding: 'utf8', killSignal: 'SIGKILL' }, (err, stdout, stderr) => {
        const code = err ? (typeof err.code === 'number' ? err.code : null) : 0;
        resolve({ code, signal: err?.signal ?? null, stdout, stderr });
      });
    });
  }

  signal(name) {
    if (this.running) this.proc.kill(name);
  }

  async waitForExit({ timeout = 20000 } = {}) {
    return withTimeout(this.exited, timeout, 'the program to exit');
  }

  async detach() {
    const browser = this.browser;
    this.browser = null;
    this.page = null;
    // Closing a connectOverCDP browser only drops the connection; the program keeps running.
    if (browser) await withTimeout(browser.close(), 5000, 'DevTools disconnect').catch(() => {});
  }

  // SIGTERM, SIGKILL after a grace period, then the helpers, the display and the folders.
  async stop({ grace = 10000 } = {}) {
    if (this.stopped) return this.exit;
    this.stopped = true;
    await this.detach();
    if (this.running) {
      this.proc.kill('SIGTERM');
      await withTimeout(this.exited, grace, 'the program to end on SIGTERM').catch(async () => {
        killGroup(this.proc.pid, 'SIGKILL');
        await withTimeout(this.exited, 5000, 'the program to end on SIGKILL').catch(() => {});
      });
    }
    killGroup(this.proc.pid, 'SIGKILL');  // helper processes that outlived the program
    live.delete(this);
    if (this.ownsDisplay) await this.display.stop();
    if (keepTemp) process.stderr.write(`kept ${this.dirs.root}\n`);
    removeTree(this.dirs.root);
    return this.exit;
  }

  kill() {
    if (this.proc) killGroup(this.proc.pid, 'SIGKILL');
    if (this.ownsDisplay) this.display.kill();
  }

  removeFiles() {
    removeTree(this.dirs.root);
  }
}

export const launchApp = (options) => App.launch(options);

// Processes of the program that run with the given data folder (read from /proc).
export function instancesOf(dataHome) {
  const target = fs.realpathSync(QUORVEL_BIN);
  return fs.readdirSync('/proc').filter((pid) => /^\d+$/.test(pid)).filter((pid) => {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) !== target) return false;
      return fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`XDG_DATA_HOME=${dataHome}`);
    } catch {
      return false;  // gone, or not ours to read
    }
  });
}

// Runs one bridge call in the page and reports how it settled, without letting a rejection
// escape as a Playwright error (the shell rejects with plain strings).
export function settle(page, kind, name, args) {
  return page.evaluate(async ([k, n, a]) => {
    try {
      return { resolved: await window.__QUORVEL__[k](n, a) };
    } catch (err) {
      return { rejected: err, type: typeof err };
    }
  }, [kind, name, args]);
}
