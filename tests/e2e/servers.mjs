// Waiting, and the loopback servers the tests start on ports of their own (WebKitWebDriver,
// tinyproxy).
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

// Polls `probe` until it returns something truthy; a machine under load gets tens of seconds.
export async function until(probe, what, timeoutMs = 40000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) { last = e; }
    await sleep(150);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// A port that was free a moment ago: anyone may bind it before the caller's server does.
function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// The socket inodes listening on IPv4 `port` at 127.0.0.1 or on every address.
function listeners(port) {
  const found = [];
  for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length < 10 || f[3] !== '0A') continue;
    const [address, hexPort] = f[1].split(':');
    if (parseInt(hexPort, 16) === port && (address === '0100007F' || address === '00000000')) found.push(f[9]);
  }
  return found;
}

// Whether every listener on the loopback `port` is a socket of process `pid`, so that whatever
// answers there is that process.
export function ownsPort(pid, port) {
  const theirs = listeners(port);
  if (theirs.length === 0) return false;
  const mine = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) mine.add(m[1]);
    } catch { /* closed meanwhile */ }
  }
  return theirs.every((inode) => mine.has(inode));
}

// Starts `spawnAt(port)` on a port the kernel has just handed out. Between asking and binding
// the port is anyone's, so a start counts only once the process started owns the port; one
// that ends first (the port was taken) or never comes to own it is tried again on another.
export async function startOnFreePort(spawnAt, what, tries = 5) {
  for (let attempt = 1; attempt <= tries; attempt++) {
    const port = await freePort();
    const child = spawnAt(port);
    let failed = null;
    child.on('error', (e) => { failed = e; });
    const ended = () => failed !== null || child.exitCode !== null || child.signalCode !== null;
    const owned = await until(() => ended() || ownsPort(child.pid, port), `${what} to listen on ${port}`)
      .then(() => !ended(), () => false);
    if (owned) return { process: child, port };
    const why = ended() ? String(failed ?? `exit ${child.exitCode ?? child.signalCode}`) : 'someone else holds it';
    child.kill();
    console.log(`${what} did not start on port ${port} (${why})${attempt < tries ? '; trying another port' : ''}`);
  }
  throw new Error(`${what} did not start in ${tries} attempts`);
}
