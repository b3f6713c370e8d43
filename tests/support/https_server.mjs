// The HTTPS test server (https_server.py beside this file) for Node tests:
//
//   const server = await startHttpsServer(dir);        // dir: a fresh folder for CA, routes, log
//   server.routes({ '/probe': { status: 200, date_offset_s: 0 } });
//   ... config { probe_url: server.url('/probe'), tls_extra_ca_file: server.caFile } ...
//   server.count('/probe');
//   server.transfers('/setup.exe');                   // status, body bytes sent, Range, If-Range...
//   await server.stop();
//
// Route keys are the script's (status, headers, date_offset_s, body, delay_ms, hang, ...).
// shippedProbe() gives the delivered probe's path and the answer its real host gives, to be played
// with routes({ [probe.path]: probe.route }).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const SCRIPT = fileURLToPath(new URL('./https_server.py', import.meta.url));
const ANSWERS = fileURLToPath(new URL('./probe_answers.json', import.meta.url));
const DEFAULTS = fileURLToPath(new URL('../../config/defaults.json', import.meta.url));

export function shippedProbe() {
  const url = JSON.parse(fs.readFileSync(DEFAULTS, 'utf8')).probe_url;
  const route = JSON.parse(fs.readFileSync(ANSWERS, 'utf8'))[url];
  if (!route) throw new Error(`${ANSWERS} does not say how ${url} answers`);
  const { pathname, search } = new URL(url);
  return { url, path: pathname + search, route };
}

export async function startHttpsServer(stateDir) {
  fs.mkdirSync(stateDir, { recursive: true });
  const proc = spawn('python3', [SCRIPT, stateDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: proc.stdout });
  const port = await new Promise((resolve, reject) => {
    lines.once('line', (line) => resolve(Number(line.replace(/^port /, ''))));
    proc.once('exit', (code) => reject(new Error(`the test server ended with ${code}`)));
  });
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  const requests = () => {
    try {
      return fs.readFileSync(path.join(stateDir, 'requests.log'), 'utf8').split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };
  return {
    port,
    caFile: path.join(stateDir, 'ca.pem'),
    url: (p = '/') => `https://127.0.0.1:${port}${p}`,
    routes(map) {
      const file = path.join(stateDir, 'routes.json');
      fs.writeFileSync(`${file}.tmp`, JSON.stringify(map));
      fs.renameSync(`${file}.tmp`, file);
    },
    requests,
    count: (p) => requests().filter((line) => line === `GET ${p}`).length,
    // The answers given for a path, in the order the requests came: { path, status, sent, Range, If-Range, ... }.
    // Each answer is logged when it ends, a moment after the client has its last byte:
    // transfersAtLeast waits (at most 10 s) until that many are in.
    async transfersAtLeast(p, n) {
      const until = Date.now() + 10000;
      while (this.transfers(p).length < n && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
      return this.transfers(p);
    },
    transfers(p) {
      try {
        return fs.readFileSync(path.join(stateDir, 'transfers.log'), 'utf8').split('\n').filter(Boolean)
          .map((line) => JSON.parse(line)).filter((t) => t.path === p).sort((a, b) => a.seq - b.seq);
      } catch {
        return [];
      }
    },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
        await exited;
      }
    },
  };
}
