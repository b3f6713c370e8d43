// The program runs as an ordinary user with the page engine's sandbox on, as in a shop, also when
// the tests run as root: read from /proc, the processes of its process group. The first file of
// the folder, so that its line naming the user and the sandbox heads the suite's log.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { launchApp } from './harness.mjs';

// A process as /proc shows it; null once it is gone.
function processInfo(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const field = (name) => status.match(new RegExp(`^${name}:\\s*(.*)$`, 'm'))?.[1];
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return {
      pid: Number(pid),
      // The fields after the name, which is in parentheses and may hold anything.
      group: Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]),
      uid: Number(field('Uid').split(/\s+/)[0]),
      seccomp: Number(field('Seccomp')),
      args: fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean),
      userNamespace: fs.readlinkSync(`/proc/${pid}/ns/user`),
    };
  } catch {
    return null;
  }
}

const kind = (p) => p.args.find((a) => a.startsWith('--type='))?.slice('--type='.length) ?? 'browser';
// The zygote that forks the renderers, and the renderers it forked: those keep the zygote's
// command line (a fork, no exec). The other zygote, --no-zygote-sandbox, starts the GPU and
// utility processes.
const sandboxedKind = (p) => ['renderer', 'zygote'].includes(kind(p)) && !p.args.includes('--no-zygote-sandbox');

describe('the program as a shop runs it', { timeout: 90000 }, () => {
  let app;
  let browser;
  let helpers;

  before(async () => {
    app = await launchApp();
    // A page has loaded, so its renderer is up.
    await app.page.waitForLoadState('load');
    const all = fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(processInfo).filter(Boolean);
    browser = all.find((p) => p.pid === app.proc.pid);
    helpers = all.filter((p) => p.group === app.proc.pid && p.pid !== app.proc.pid);
    const user = fs.readFileSync('/etc/passwd', 'utf8').split('\n').find((l) => l.split(':')[2] === String(browser.uid))?.split(':')[0];
    const confined = helpers.filter((p) => sandboxedKind(p) && p.seccomp === 2 && p.userNamespace !== browser.userNamespace);
    process.stdout.write(`the program runs as ${user ?? '?'} (uid ${browser.uid}), the page engine's sandbox is `
      + `${confined.length ? 'on' : 'off'} (${confined.length} of its processes under seccomp-bpf in a user namespace of their own)\n`);
  }, { timeout: 60000 });

  after(async () => {
    await app?.stop();
  }, { timeout: 30000 });

  const rows = [
    {
      why: 'the program runs as an ordinary user, not root',
      check: () => assert.notEqual(browser.uid, 0, 'the program runs as uid 0'),
    },
    {
      why: 'no page-engine process is told to go without the sandbox',
      check: () => {
        const unsandboxed = [browser, ...helpers].filter((p) => p.args.includes('--no-sandbox'));
        assert.deepEqual(unsandboxed.map((p) => `${p.pid} ${kind(p)}`), []);
      },
    },
    {
      why: 'a page-engine process runs under a seccomp-bpf filter',
      check: () => {
        const jailed = helpers.filter(sandboxedKind);
        assert.ok(jailed.length > 0, `no renderer or sandboxed zygote among ${helpers.map(kind).join(', ')}`);
        assert.ok(jailed.some((p) => p.seccomp === 2), JSON.stringify(jailed.map((p) => ({ pid: p.pid, seccomp: p.seccomp }))));
      },
    },
    {
      why: 'the sandboxed zygote and the renderers live in a user namespace of their own',
      check: () => {
        const jailed = helpers.filter(sandboxedKind);
        assert.ok(jailed.length > 0, `no renderer or sandboxed zygote among ${helpers.map(kind).join(', ')}`);
        const shared = jailed.filter((p) => p.userNamespace === browser.userNamespace);
        assert.deepEqual(shared.map((p) => `${p.pid} ${kind(p)}`), [], `in the program's own ${browser.userNamespace}`);
      },
    },
  ];

  for (const row of rows) test(row.why, () => row.check());
});
