// Where the start-up time goes: from the process start to the window the user sees, phase by
// phase, for quorvel and, taking turns with it, the bare view (bench/bare_webview.cpp).
//
//   node bench/startup_profile.mjs [--build-dir DIR] [--runs N] [--trace] [--programs quorvel,bare_webview]
//
// Each run starts the program as bench/startup.sh does (own Xvfb, empty HOME and XDG folders, the
// offline configuration), with the DevTools endpoint open, and reads its time line from four
// places, all on the wall clock:
//   - the script: the moment before the process is started, and the moment its window is viewable
//     (looked for every 20 ms, as startup.sh does);
//   - the program's own log ("App started, setting it up..." is the setup hook, which runs after
//     the window has been created and its page asked for);
//   - /proc: when each WebEngine helper (zygotes, GPU, renderer) started (10 ms ticks);
//   - the page, over the DevTools protocol once the window is up: the navigation's start, the
//     document and each script's arrival, DOM parsed, DOMContentLoaded (the module scripts have
//     run: the UI is mounted), the load event; and, measured afterwards in the warm page, what one
//     bridge round trip costs.
// With --trace, the page is also loaded a second time under the DevTools protocol's Tracing
// domain, and the renderer's main-thread work of that load is added up by kind (HTML parse,
// script compile, script run, callbacks, style and layout, garbage collection). A reload is warm
// (the renderer and the code cache exist), so these are lower bounds for the first load; Qt 6.4's
// WebEngine cannot trace the first one (--trace-startup in QTWEBENGINE_CHROMIUM_FLAGS stops a
// helper process with "Mojo has not been initialized").
//
// Prints one table per program (phase, median ms over the runs) and writes it, with every run,
// to bench/results/startup-profile-<date>.txt. Measures only: nothing here passes or fails. The
// DevTools endpoint costs a little start-up time of its own: compare the total with
// bench/startup.sh's figure, not only with itself.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

if (typeof WebSocket === 'undefined') {
  // Node 20 offers its WebSocket client behind a flag.
  const again = spawnSync(process.execPath, ['--experimental-websocket', '--no-warnings', fileURLToPath(import.meta.url),
    ...process.argv.slice(2)], { stdio: 'inherit' });
  process.exit(again.status ?? 1);
}

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.dirname(here);
const options = { buildDir: null, runs: 3, trace: false, keep: false, programs: ['quorvel', 'bare_webview'] };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  if (arg === '--build-dir') options.buildDir = process.argv[++i];
  else if (arg === '--runs') options.runs = Number(process.argv[++i]);
  else if (arg === '--trace') options.trace = true;
  else if (arg === '--keep') options.keep = true;
  else if (arg === '--programs') options.programs = process.argv[++i].split(',');
  else {
    console.error('usage: node bench/startup_profile.mjs [--build-dir DIR] [--runs N] [--trace] [--keep] [--programs quorvel,bare_webview]');
    process.exit(2);
  }
}
options.buildDir = path.resolve(options.buildDir ?? (fs.existsSync(path.join(root, 'build/bench')) ? path.join(root, 'build/bench') : path.join(root, 'build/debug')));
if (!(options.runs >= 1)) throw new Error('--runs needs a whole number of at least 1');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const nowMs = () => performance.timeOrigin + performance.now();
const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
// Categories that show script work, the page's loading and the browser's main thread.
const TRACE_CATEGORIES = 'toplevel,v8,blink,loading,devtools.timeline,disabled-by-default-devtools.timeline';

const live = new Set();  // processes to end on the way out, whatever happens
function stopGroup(proc) {
  try { process.kill(-proc.pid, 'SIGTERM'); } catch { /* gone already */ }
}
process.on('exit', () => { for (const proc of live) { try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* gone */ } } });
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130));

async function startXvfb(dir) {
  const err = fs.openSync(path.join(dir, 'xvfb.log'), 'w');
  // The server picks a free display itself and names it once it accepts clients.
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', err, 'pipe'], detached: true,
  });
  fs.closeSync(err);
  live.add(proc);
  let text = '';
  const number = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('Xvfb did not report a display within 10 s')), 10000);
    proc.stdio[3].setEncoding('utf8');
    proc.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) { clearTimeout(timer); resolve(text.trim()); }
    });
    proc.once('exit', () => reject(new Error('Xvfb exited at start')));
  });
  proc.stdio[3].destroy();
  return { proc, display: `:${number}` };
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function viewableWindow(display, pattern) {
  const env = { ...process.env, DISPLAY: display };
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--name', pattern], { env, encoding: 'utf8' });
  for (const id of (found.stdout ?? '').split(/\s+/).filter(Boolean)) {
    const info = spawnSync('xwininfo', ['-display', display, '-id', id], { encoding: 'utf8' });
    if ((info.stdout ?? '').includes('Map State: IsViewable')) return id;
  }
  return null;
}

function procTree(rootPid) {
  const seen = [];
  const todo = [rootPid];
  while (todo.length) {
    const pid = todo.shift();
    if (seen.includes(pid)) continue;
    seen.push(pid);
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch { continue; }
    for (const tid of tasks) {
      try { todo.push(...fs.readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number)); } catch { /* gone */ }
    }
  }
  return seen.map((pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      const type = (cmdline.find((a) => a.startsWith('--type=')) ?? '--type=browser').slice(7);
      const sub = cmdline.find((a) => a.startsWith('--utility-sub-type='));
      return { pid, ppid: Number(fields[1]), type: sub ? `utility ${sub.slice(19)}` : type, startTicks: Number(fields[19]),
        cpuMs: (Number(fields[11]) + Number(fields[12])) * TICK_MS };
    } catch {
      return null;
    }
  }).filter(Boolean).map((p, _, all) => {
    // Qt WebEngine's renderers are forked by a zygote and keep its command line: a zygote's
    // child that has no children of its own is a renderer.
    const parent = all.find((q) => q.pid === p.ppid);
    const leaf = !all.some((q) => q.ppid === p.pid);
    return parent && parent.type === 'zygote' && p.type === 'zygote' && leaf ? { ...p, type: 'renderer' } : p;
  });
}

class Cdp {
  static async connect(port, timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`, { signal: AbortSignal.timeout(2000) })).json();
        const page = targets.find((t) => t.type === 'page');
        if (page) {
          const socket = new WebSocket(page.webSocketDebuggerUrl);
          await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
          return new Cdp(socket);
        }
      } catch { /* not up yet */ }
      if (Date.now() > deadline) throw new Error('no page on the DevTools endpoint');
      await sleep(200);
    }
  }

  constructor(socket) {
    this.socket = socket;
    this.next = 1;
    this.pending = new Map();
    socket.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.method && this.onEvent) this.onEvent(m);
      const p = this.pending.get(m.id);
      if (!p) return;
      this.pending.delete(m.id);
      if (m.error) p.reject(new Error(m.error.message)); else p.resolve(m.result);
    };
  }

  send(method, params = {}) {
    const id = this.next++;
    this.socket.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }

  async evaluate(expression) {
    const r = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
    return r.result.value;
  }

  close() { this.socket.close(); }
}

// The page's own time line (milliseconds on the wall clock), and the cost of a bridge round trip
// in the warm page when the page has a bridge.
const PAGE_TIMELINE = `(async () => {
  const nav = performance.getEntriesByType('navigation')[0];
  const t0 = performance.timeOrigin;
  const at = (v) => (v ? t0 + v : null);
  const resources = performance.getEntriesByType('resource').map((r) => ({
    name: new URL(r.name).pathname, start: at(r.startTime), end: at(r.responseEnd), size: r.decodedBodySize }));
  const out = { timeOrigin: t0, responseEnd: at(nav.responseEnd), domInteractive: at(nav.domInteractive),
    dclStart: at(nav.domContentLoadedEventStart), dclEnd: at(nav.domContentLoadedEventEnd),
    loadEnd: at(nav.loadEventEnd), resources, roundTrips: null, scripts: document.scripts.length,
    elements: document.getElementsByTagName('*').length };
  if (window.__QUORVEL__) {
    const times = [];
    for (let i = 0; i < 21; i++) {
      const s = performance.now();
      await window.__QUORVEL__.call('app.version');
      times.push(performance.now() - s);
    }
    times.shift();
    times.sort((a, b) => a - b);
    out.roundTrips = times[Math.floor(times.length / 2)];
  }
  return out;
})()`;

function logTimes(dataHome) {
  // "<epoch ms> [LEVEL] message" in the program's own log.
  const file = path.join(dataHome, 'com.zelbo-pos.quorvel', 'quorvel.log');
  const times = {};
  let text = '';
  try { text = fs.readFileSync(file, 'utf8'); } catch { return times; }
  for (const line of text.split('\n')) {
    const m = line.match(/^(\d{12,})\s+\[\w+\]\s+(.*)$/);
    if (m && !(m[2] in times)) times[m[2]] = Number(m[1]);
  }
  return times;
}

// Loads the page again while tracing; the trace's events.
async function traceReload(cdp) {
  const events = [];
  let complete;
  const done = new Promise((resolve) => { complete = resolve; });
  cdp.onEvent = (m) => {
    if (m.method === 'Tracing.dataCollected') events.push(...m.params.value);
    if (m.method === 'Tracing.tracingComplete') complete();
  };
  await cdp.send('Tracing.start', { categories: TRACE_CATEGORIES, transferMode: 'ReportEvents' });
  await cdp.send('Page.reload', { ignoreCache: false });
  await sleep(3000);
  await cdp.send('Tracing.end');
  await Promise.race([done, sleep(10000)]);
  return events;
}

function readTrace(events) {
  const names = new Map();  // pid -> process name
  for (const e of events) if (e.ph === 'M' && e.name === 'process_name') names.set(e.pid, e.args?.name ?? '');
  const threads = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threads.set(`${e.pid}:${e.tid}`, e.args?.name ?? '');
  const sum = {};
  const add = (key, dur) => { sum[key] = (sum[key] ?? 0) + dur / 1000; };
  for (const e of events) {
    if (e.ph !== 'X' || typeof e.dur !== 'number') continue;
    const proc = names.get(e.pid) ?? '';
    const thread = threads.get(`${e.pid}:${e.tid}`) ?? '';
    if (/Renderer/i.test(proc) && /CrRendererMain/i.test(thread)) {
      if (['v8.compile', 'v8.compileModule', 'V8.CompileCode', 'v8.parseOnBackground'].includes(e.name)) add('renderer: script compile', e.dur);
      if (['v8.run', 'EvaluateScript', 'v8.evaluateModule'].includes(e.name)) add('renderer: script run (top level)', e.dur);
      if (e.name === 'FunctionCall') add('renderer: callbacks (FunctionCall)', e.dur);
      if (e.name === 'ParseHTML') add('renderer: HTML parse', e.dur);
      if (['UpdateLayoutTree', 'Layout'].includes(e.name)) add('renderer: style and layout', e.dur);
      if (e.name === 'Paint') add('renderer: paint', e.dur);
      if (e.name === 'MajorGC' || e.name === 'MinorGC') add('renderer: garbage collection', e.dur);
    }
  }
  return { events: events.length, processes: [...new Set(names.values())], sum };
}

async function runOnce(program) {
  // Short: the program's single-instance socket lives below it and a socket path has at most 107 bytes.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qp.'));
  const dirs = {};
  for (const name of ['home', 'data', 'config', 'cache', 'runtime', 'tmp']) {
    dirs[name] = path.join(dir, name);
    fs.mkdirSync(dirs[name], { mode: 0o700 });
  }
  const { proc: xvfb, display } = await startXvfb(dir);
  const port = await freePort();
  const env = {
    PATH: process.env.PATH, LANG: 'C.UTF-8', DISPLAY: display, QT_QPA_PLATFORM: 'xcb', HOME: dirs.home, TMPDIR: dirs.tmp,
    XDG_DATA_HOME: dirs.data, XDG_CONFIG_HOME: dirs.config, XDG_CACHE_HOME: dirs.cache, XDG_RUNTIME_DIR: dirs.runtime,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
  };
  for (const name of ['LD_LIBRARY_PATH', 'QT_PLUGIN_PATH']) if (process.env[name]) env[name] = process.env[name];
  if (process.env.QTWEBENGINE_CHROMIUM_FLAGS) env.QTWEBENGINE_CHROMIUM_FLAGS = process.env.QTWEBENGINE_CHROMIUM_FLAGS;
  let bin, args = [], pattern;
  if (program === 'quorvel') {
    bin = path.join(options.buildDir, 'quorvel');
    pattern = '^Quorvel';
    const config = path.join(dir, 'offline.json');
    fs.writeFileSync(config, JSON.stringify({ distribution_base_url: 'https://127.0.0.1:9',
      probe_url: 'https://127.0.0.1:9/cdn-cgi/trace', updater_endpoint: 'https://127.0.0.1:9/latest.json' }));
    args = ['--config', config];
  } else {
    bin = path.join(options.buildDir, 'bench', 'bare_webview');
    pattern = '^bare webview$';
    if (process.getuid() === 0) env.BARE_DISABLE_SANDBOX = '1';
  }
  const out = fs.openSync(path.join(dir, 'output.log'), 'w');
  const spawnAt = nowMs();
  const app = spawn(bin, args, { env, stdio: ['ignore', out, out], detached: true });
  fs.closeSync(out);
  live.add(app);
  const tail = () => {
    try { return fs.readFileSync(path.join(dir, 'output.log'), 'utf8').split('\n').slice(-15).join('\n'); } catch { return ''; }
  };
  try {
    let visibleAt = null;
    while (visibleAt === null) {
      const t = nowMs();
      if (app.exitCode !== null) throw new Error(`${program} exited early; its last output:\n${tail()}`);
      if (t - spawnAt > 60000) throw new Error(`${program}: no viewable window within 60 s; its last output:\n${tail()}`);
      if (viewableWindow(display, pattern)) visibleAt = t; else await sleep(20);
    }
    await sleep(1500);
    const tree = procTree(app.pid);
    const cdp = await Cdp.connect(port);
    const page = await cdp.evaluate(PAGE_TIMELINE);
    const log = program === 'quorvel' ? logTimes(dirs.data) : {};
    let trace = null;
    if (options.trace) trace = readTrace(await traceReload(cdp));
    cdp.close();
    return { program, spawnAt, visibleAt, tree, page, log, trace };
  } finally {
    stopGroup(app);
    await new Promise((resolve) => { if (app.exitCode !== null || app.signalCode !== null) resolve(); else { app.once('exit', resolve); setTimeout(() => { try { process.kill(-app.pid, 'SIGKILL'); } catch { /* gone */ } resolve(); }, 5000); } });
    live.delete(app);
    // The next run's server may pick the same display number; this one must be gone first, or
    // its clean-up removes the new server's socket.
    const xvfbGone = new Promise((resolve) => {
      if (xvfb.exitCode !== null || xvfb.signalCode !== null) resolve();
      else { xvfb.once('exit', resolve); setTimeout(resolve, 5000); }
    });
    stopGroup(xvfb);
    await xvfbGone;
    live.delete(xvfb);
    if (options.keep) console.error(`kept ${dir}`); else fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The phases of one run: [phase, ms from the process start to its end].
function phases(run) {
  const rel = (t) => (t == null ? null : t - run.spawnAt);
  const rows = [];
  const main = run.tree.find((p) => p.type === 'browser');
  const started = (type) => {
    const p = run.tree.find((q) => q.type === type);
    return p && main ? (p.startTicks - main.startTicks) * TICK_MS : null;
  };
  rows.push(['zygote started', started('zygote')]);
  rows.push(['renderer started', started('renderer')]);
  if (run.program === 'quorvel') rows.push(['setup hook ("App started")', rel(run.log['App started, setting it up...'])]);
  const p = run.page;
  rows.push(['navigation start (page timeOrigin)', rel(p.timeOrigin)]);
  rows.push(['index document received', rel(p.responseEnd)]);
  const assets = p.resources.filter((r) => /\.(js|css)$/.test(r.name));
  if (assets.length) rows.push([`scripts and styles received (${assets.length})`, rel(Math.max(...assets.map((r) => r.end)))]);
  rows.push(['DOM parsed (domInteractive)', rel(p.domInteractive)]);
  rows.push(['module scripts run, DOMContentLoaded end', rel(p.dclEnd)]);
  rows.push(['load event end', rel(p.loadEnd)]);
  rows.push(['window viewable', rel(run.visibleAt)]);
  return rows;
}

const median = (values) => {
  const v = values.filter((x) => x != null).sort((a, b) => a - b);
  if (!v.length) return null;
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const fmt = (x, width = 9) => (x == null ? '-' : x.toFixed(1)).padStart(width);

const results = Object.fromEntries(options.programs.map((p) => [p, []]));
console.error(`startup_profile: ${options.runs} run(s) each of ${options.programs.join(', ')} from ${options.buildDir}${options.trace ? ', with a start-up trace' : ''}`);
for (let i = 0; i < options.runs; i++) {
  for (const program of options.programs) {
    const run = await runOnce(program);
    results[program].push(run);
    console.error(`${program} run ${i + 1}/${options.runs}: window viewable after ${(run.visibleAt - run.spawnAt).toFixed(0)} ms`);
  }
}

const lines = [];
for (const program of options.programs) {
  const runs = results[program];
  const tables = runs.map(phases);
  lines.push(`${program}, median of ${runs.length} run(s)`);
  lines.push(`${'phase'.padEnd(48)}${'ends at'.padStart(9)}${'takes'.padStart(9)}`);
  let previous = 0;
  tables[0].forEach(([name], row) => {
    const at = median(tables.map((t) => t[row][1]));
    // Helper processes start beside the main line; only the main line's steps take "takes".
    const onLine = !/started$/.test(name);
    lines.push(`${name.padEnd(48)}${fmt(at)}${onLine && at != null ? fmt(at - previous) : fmt(null)}`);
    if (onLine && at != null) previous = at;
  });
  const trips = median(runs.map((r) => r.page.roundTrips));
  if (trips != null) lines.push(`${'bridge round trip in the warm page, median'.padEnd(48)}${fmt(null)}${fmt(trips)}`);
  const cpu = median(runs.map((r) => r.tree.reduce((s, p) => s + p.cpuMs, 0)));
  lines.push(`${'CPU of the process tree until then (10 ms ticks)'.padEnd(48)}${fmt(null)}${fmt(cpu)}`);
  // Qt WebEngine runs the GPU service as a thread of the browser process.
  for (const type of ['browser', 'zygote', 'renderer']) {
    const c = median(runs.map((r) => r.tree.filter((p) => p.type === type).reduce((s, p) => s + p.cpuMs, 0)));
    lines.push(`${`  of which ${type}`.padEnd(48)}${fmt(null)}${fmt(c)}`);
  }
  if (options.trace) {
    const keys = [...new Set(runs.flatMap((r) => Object.keys(r.trace?.sum ?? {})))].sort();
    if (!keys.length) lines.push('  (no trace events came back)');
    for (const key of keys) lines.push(`${`reload trace, ${key}`.padEnd(48)}${fmt(null)}${fmt(median(runs.map((r) => r.trace?.sum?.[key] ?? 0)))}`);
  }
  lines.push('');
}
const table = lines.join('\n');
console.log(table);

const resultsDir = path.join(here, 'results');
fs.mkdirSync(resultsDir, { recursive: true });
const stamp = new Date().toISOString().replace(/[:T]/g, '-').slice(0, 19);
const file = path.join(resultsDir, `startup-profile-${stamp}.txt`);
let commit = 'unknown';
try { commit = execFileSync('git', ['-C', root, 'rev-parse', '--short', 'HEAD']).toString().trim(); } catch { /* not a checkout */ }
const perRun = Object.values(results).flat().map((r) => `${r.program} ${JSON.stringify(phases(r).map(([n, v]) => [n, v == null ? null : Math.round(v * 10) / 10]))}`);
fs.writeFileSync(file, [`# quorvel start-up profile, ${new Date().toISOString()}`, `# build: ${options.buildDir}`,
  `# commit: ${commit}`, `# host: ${os.type()} ${os.release()} ${os.arch()}, ${os.cpus().length} CPU(s), load ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`,
  '', table, '# per run: program, [phase, ms from the process start]', ...perRun, ''].join('\n'));
console.log(`written to ${path.relative(root, file)}`);
