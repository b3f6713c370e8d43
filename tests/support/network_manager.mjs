// A NetworkManager of the tests' own on a private bus that the program takes for the system bus
// (network_manager_standin.py, network-bus.conf):
//
//   const nm = await startNetworkManager(dir);
//   ... launchApp({ env: { DBUS_SYSTEM_BUS_ADDRESS: nm.address } }) ...
//   await nm.move('offline');   // resolves once PropertiesChanged went out
//   await nm.stop();
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const STANDIN = fileURLToPath(new URL('./network_manager_standin.py', import.meta.url));
const BUS_CONFIG = fileURLToPath(new URL('./network-bus.conf', import.meta.url));

function nextLine(lines, proc, what) {
  return new Promise((resolve, reject) => {
    const onExit = (code) => reject(new Error(`${what}: ended with ${code}`));
    proc.once('exit', onExit);
    lines.once('line', (line) => {
      proc.off('exit', onExit);
      resolve(line);
    });
  });
}

export async function startNetworkManager(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const bus = spawn('dbus-daemon', [`--config-file=${BUS_CONFIG}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const busLines = readline.createInterface({ input: bus.stdout });
  const address = (await nextLine(busLines, bus, 'the private bus')).trim();
  // Debian's interpreter, whose python3-dbus and python3-gi the stand-in needs.
  const standin = spawn('/usr/bin/python3', [STANDIN], {
    stdio: ['pipe', 'pipe', fs.openSync(path.join(dir, 'standin.err'), 'w')],
    env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: address },
  });
  const lines = readline.createInterface({ input: standin.stdout });
  const stopAll = async () => {
    standin.stdin.end();
    for (const proc of [standin, bus]) {
      if (proc.exitCode === null && proc.signalCode === null) {
        const gone = new Promise((resolve) => proc.once('exit', resolve));
        proc.kill('SIGTERM');
        await gone;
      }
    }
  };
  try {
    const ready = await nextLine(lines, standin, 'the NetworkManager stand-in');
    if (ready !== 'ready') throw new Error(`the NetworkManager stand-in said ${ready}`);
  } catch (err) {
    await stopAll();
    throw err;
  }
  return {
    address,
    async move(word) {
      const said = nextLine(lines, standin, 'the NetworkManager stand-in');
      standin.stdin.write(`${word}\n`);
      const line = await said;
      if (line !== `moved ${word}`) throw new Error(`the NetworkManager stand-in said ${line}`);
    },
    stop: stopAll,
  };
}
