// The shipped launcher (built without automation) in a real window, started with both of
// WebKit's inspector variables naming free loopback ports: once its page is up and calling the
// release server, nothing listens on either port, and none of its web processes inherited the
// variables. Usage: node inspector_window.mjs <launcher built without automation> <output folder>
import { spawn } from 'node:child_process';
import { mkdirSync, openSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { check, failures, finish, startXvfb, until } from '../e2e/harness.mjs';

const [binary, out] = process.argv.slice(2);
rmSync(out, { recursive: true, force: true });
mkdirSync(join(out, 'localappdata'), { recursive: true });

// A port the kernel has just handed out, closed again for the launcher to be offered.
const freePort = () => new Promise((resolve, reject) => {
  const s = createServer();
  s.on('error', reject);
  s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});

// Every listening TCP socket on `port`, on any address, IPv4 or IPv6.
function listening(port) {
  const found = [];
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    for (const line of readFileSync(table, 'utf8').split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length >= 10 && f[3] === '0A' && parseInt(f[1].split(':')[1], 16) === port) found.push(f[1]);
    }
  }
  return found;
}

const parentOf = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch { return null; }
};
const childrenOf = (pid) => readdirSync('/proc').filter((p) => /^\d+$/.test(p)).map(Number)
  .filter((p) => parentOf(p) === pid);
const cmdline = (pid) => { try { return readFileSync(`/proc/${pid}/cmdline`, 'utf8'); } catch { return ''; } };
const environOf = (pid) => {
  try { return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0'); } catch { return null; }
};

// Every HTTPS request goes to a proxy on loopback that notes it and drops it: the page's first
// call to the release server shows that the page is up and its calls answered, and nothing
// leaves the machine.
let asked = 0;
const sink = createServer((c) => { asked += 1; c.destroy(); });
await new Promise((resolve) => sink.listen(0, '127.0.0.1', resolve));
const proxy = `http://127.0.0.1:${sink.address().port}`;

const xvfb = await startXvfb();
const httpPort = await freePort();
const wirePort = await freePort();
const log = openSync(join(out, 'launcher.log'), 'w');
const launcher = spawn(binary, [], {
  stdio: ['ignore', log, log],
  env: {
    ...process.env,
    DISPLAY: xvfb.display,
    NO_COLOR: '1',
    LOCALAPPDATA: join(out, 'localappdata'),
    https_proxy: proxy,
    HTTPS_PROXY: proxy,
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${httpPort}`,
    WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${wirePort}`,
  },
});
let ended = null;
launcher.on('exit', (code, signal) => { ended = signal ?? code; });

try {
  await until(() => asked > 0 || ended !== null, "the page's first call to the release server", 90000);
  check(ended === null, `the launcher runs (${ended ?? 'running'})`);
  check(asked > 0, 'the page is up and has called the release server');
  const web = childrenOf(launcher.pid).filter((p) => cmdline(p).includes('WebKit'));
  check(web.length > 0, `the launcher has started its web processes (${web.length})`);
  const inherited = web.flatMap((p) => (environOf(p) ?? []).filter((e) => e.startsWith('WEBKIT_INSPECTOR_')));
  check(inherited.length === 0, `no web process inherited an inspector variable (${inherited.join(' ')})`);
  check(listening(httpPort).length === 0, `nothing listens on the inspector's HTTP port ${httpPort}`);
  check(listening(wirePort).length === 0, `nothing listens on the inspector's port ${wirePort}`);
} catch (e) {
  check(false, String(e));
} finally {
  if (ended === null) launcher.kill('SIGTERM');
  xvfb.process.kill();
  sink.close();
}
if (failures.length > 0) console.log(readFileSync(join(out, 'launcher.log'), 'utf8'));
finish();
