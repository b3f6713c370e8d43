// One visit of the apps page, for bench/soak.sh: over the DevTools protocol, sets the page's
// location to "#/apps" (which fetches the release manifest of every installed app), stays there,
// goes back to "#/" and lets go of the page again. The window stays hidden throughout.
//
// It speaks the protocol itself with two Runtime.evaluate calls: a client such as Playwright
// adds an isolated world with its own scripts to the page on every attach, and those stay for
// the document's life, which a soak would count as the program's growth.
//
// usage: node apps_visit.mjs DEVTOOLS_PORT STAY_SECONDS
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

if (typeof WebSocket === 'undefined') {
  // Node 20 offers its WebSocket client behind a flag.
  const again = spawnSync(process.execPath, ['--experimental-websocket', '--no-warnings', fileURLToPath(import.meta.url),
    ...process.argv.slice(2)], { stdio: 'inherit' });
  process.exit(again.status ?? 1);
}

const [port, stay] = process.argv.slice(2).map(Number);
if (!port || !(stay >= 0)) {
  console.error('usage: node apps_visit.mjs DEVTOOLS_PORT STAY_SECONDS');
  process.exit(2);
}

const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`, { signal: AbortSignal.timeout(15000) })).json();
const target = targets.find((t) => t.type === 'page' && t.url.startsWith('app://'));
if (!target) throw new Error('no page of the program found');

const socket = new WebSocket(target.webSocketDebuggerUrl);
await new Promise((resolve, reject) => {
  socket.onopen = resolve;
  socket.onerror = () => reject(new Error(`cannot reach ${target.webSocketDebuggerUrl}`));
});
let nextId = 1;
const waiting = new Map();
socket.onmessage = (event) => {
  const message = JSON.parse(event.data);
  const done = waiting.get(message.id);
  if (!done) return;
  waiting.delete(message.id);
  if (message.error) done.reject(new Error(message.error.message));
  else done.resolve(message.result);
};
const evaluate = (expression) => new Promise((resolve, reject) => {
  const id = nextId++;
  waiting.set(id, { resolve, reject });
  socket.send(JSON.stringify({ id, method: 'Runtime.evaluate', params: { expression } }));
});

try {
  await evaluate("window.location.hash = '#/apps'");
  await new Promise((resolve) => setTimeout(resolve, stay * 1000));
  await evaluate("window.location.hash = '#/'");
} finally {
  socket.close();
}
