// The program's own release as a maker publishes it: a small .deb signed now by Debian's minisign
// with a key made for the test, and the answer of the self-update endpoint naming it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// Returns the key the configuration carries (updater_pubkey), the package's path, and the
// server's routes for /latest.json and the package; answer adds fields to the route of the answer
// (a delay, for instance).
export function signedRelease(work, server, { version = '9.0.0', notes = 'Faster start.', answer = {} } = {}) {
  const key = path.join(work, 'maker.key');
  const pub = path.join(work, 'maker.pub');
  if (!fs.existsSync(key)) execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', key], { stdio: 'ignore' });
  const name = `quorvel_${version}_amd64.deb`;
  const deb = path.join(work, name);
  fs.writeFileSync(deb, Buffer.concat([Buffer.from('!<arch>\n'), Buffer.alloc(200000, 7)]));
  execFileSync('minisign', ['-S', '-s', key, '-m', deb], { stdio: 'ignore' });
  const signature = fs.readFileSync(`${deb}.minisig`).toString('base64');
  const body = JSON.stringify({
    version,
    notes,
    pub_date: '2025-05-01T09:30:00+02:00',
    platforms: { 'linux-x86_64': { url: server.url(`/${name}`), signature } },
  });
  return {
    pubkey: fs.readFileSync(pub).toString('base64'),
    deb,
    routes: { '/latest.json': { body, ...answer }, [`/${name}`]: { body_file: deb } },
  };
}
