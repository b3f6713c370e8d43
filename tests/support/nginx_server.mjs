// Debian's nginx (nginx_server.py beside this file) serving a release folder, for Node tests:
//
//   const server = await startNginxServer(dir, { rateBps });   // dir: a fresh folder
//   server.publish('ZELBOPOS/.latest.json', text, { mtime });    // under www/, as a maker uploads
//   ... config { distribution_base_url: server.url(''), tls_extra_ca_file: server.caFile } ...
//   server.answers('/setup/ZELBOPOS-Setup.exe');               // nginx's access log for that path
//   await server.stop();
//
// Everything conditional or partial is nginx's own doing from the file's mtime and size; a test
// only changes files; under www/lastmod/ nginx sends no ETag, only Last-Modified. rateBps throttles
// every answer (nginx's limit_rate).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const SCRIPT = fileURLToPath(new URL('./nginx_server.py', import.meta.url));

export async function startNginxServer(stateDir, { rateBps } = {}) {
  fs.mkdirSync(stateDir, { recursive: true });
  const args = [SCRIPT, stateDir, ...(rateBps ? ['--rate', String(rateBps)] : [])];
  const proc = spawn('python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: proc.stdout });
  const port = await new Promise((resolve, reject) => {
    lines.once('line', (line) => resolve(Number(line.replace(/^port /, ''))));
    proc.once('exit', (code) => reject(new Error(`nginx_server.py ended with ${code}`)));
  });
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  const root = path.join(stateDir, 'www');
  const accessLog = path.join(stateDir, 'access.log');
  return {
    port,
    root,
    caFile: path.join(stateDir, 'ca.pem'),
    url: (p = '/') => `https://127.0.0.1:${port}${p}`,
    // Writes beside and renames, as an upload that replaces a file does: nginx never sends a
    // half-written one. The mtime is set so that a replaced file is a new version for nginx even
    // within the same second (its validators count whole seconds).
    publish(relative, bytes, { mtime } = {}) {
      const file = path.join(root, relative);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(`${file}.upload`, bytes);
      if (mtime) fs.utimesSync(`${file}.upload`, mtime, mtime);
      fs.renameSync(`${file}.upload`, file);
      return file;
    },
    // nginx's answers for a path, in the order they ended: { status, range, if_range, sent, etag, ... }.
    answers(uri) {
      try {
        return fs.readFileSync(accessLog, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
          .filter((a) => a.uri === uri);
      } catch {
        return [];
      }
    },
    // nginx logs an answer when it has ended, a moment after the client has its last byte.
    async answersAtLeast(uri, n) {
      const until = Date.now() + 10000;
      while (this.answers(uri).length < n && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
      return this.answers(uri);
    },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
        await exited;
      }
    },
  };
}
