// The soak's hands on the program's page, over the DevTools protocol (for bench/soak.sh):
//
//   node page.mjs visit DEVTOOLS_PORT STAY_SECONDS
//     sets the page's location to "#/apps" (which fetches the release manifest of every
//     installed app), stays there, goes back to "#/" and lets go of the page again;
//   node page.mjs heap DEVTOOLS_PORT
//     forces a garbage collection and prints one line: the JavaScript heap's used and total
//     bytes and the number of elements in the document.
//
// The window stays hidden throughout. It speaks the protocol itself: a client such as Playwright
// adds an isolated world with its own scripts to the page on every attach, and those stay for
// the document's life, which a soak would count as the program's growth.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

if (typeof WebSocket === 'undefined') {
  // Node 20 offers its WebSocket client behind a flag.
  const again = spawnSync(process.execPath, ['--experimental-websocket', '--no-warnings', fileURLToPath(import.meta.url),
    ...process.argv.slice(2)], { stdio: 'inherit' });
  process.exit(again.status ?? 1);
}

const usage = 'usage: node page.mjs visit DEVTOOLS_PORT STAY_SECONDS | heap DEVTOOLS_PORT';
const [command, portText, stayText] = process.argv.slice(2);
const port = Number(portText);
const stay = Number(stayText);
if (!port || !((command === 'visit' && stay >= 0) || (command === 'heap' && stayText === undefined))) {
  console.error(usage);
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
const call = (method, params = {}) => new Promise((resolve, reject) => {
  const id = nextId++;
  waiting.set(id, { resolve, reject });
  socket.send(JSON.stringify({ id, method, params }));
});
const evaluate = async (expression) => (await call('Runtime.evaluate', { expression, returnByValue: true })).result.value;

try {
  if (command === 'visit') {
    await evaluate("window.location.hash = '#/apps'");
    await new Promise((resolve) => setTimeout(resolve, stay * 1000));
    await evaluate("window.location.hash = '#/'");
  } else {
    await call('HeapProfiler.collectGarbage');
    const { usedSize, totalSize } = await call('Runtime.getHeapUsage');
    const elements = await evaluate("document.getElementsByTagName('*').length");
    console.log(`heap used ${usedSize} total ${totalSize} elements ${elements}`);
  }
} finally {
  socket.close();
}
