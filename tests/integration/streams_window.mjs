// The launcher started as the world may start it, in a real window (Xvfb, WebKitGTK, driven
// through WebKitWebDriver). With any of its standard descriptors closed, the page loads and
// answers, and what the launcher opens first does not become one of them. With its standard
// output a full pipe that nobody reads, commands answer, the self-check's query goes out and
// close_window still ends the launcher with 0.
// Usage: node streams_window.mjs <launcher built with automation> <output folder>
import { chmodSync, existsSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { check, failures, finish, prepare, startXvfb, until } from '../e2e/harness.mjs';
import { Session, startDriver } from '../e2e/webdriver.mjs';

const [binary, out] = process.argv.slice(2);
prepare(out);

// Every HTTPS request goes to a proxy on loopback that notes the tunnel asked for and hangs
// up: the self-check's query is seen leaving, and no traffic leaves the machine.
const tunnels = [];
const sink = createServer((c) => {
  c.once('data', (d) => { tunnels.push(d.toString('latin1').split('\r\n')[0]); c.destroy(); });
  c.on('error', () => {});
});
await new Promise((resolve) => sink.listen(0, '127.0.0.1', resolve));
const proxy = `http://127.0.0.1:${sink.address().port}`;
process.env.https_proxy = proxy;
process.env.HTTPS_PROXY = proxy;
process.env.no_proxy = '127.0.0.1,localhost';
process.env.NO_PROXY = '127.0.0.1,localhost';

const xvfb = await startXvfb();
process.env.DISPLAY = xvfb.display;

// A wait that ends with a message instead of never, for a launcher that does not start.
function within(promise, what, ms = 90000) {
  let timer;
  const bound = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
  });
  return Promise.race([promise, bound]).finally(() => clearTimeout(timer));
}

const versionOf = (s) => within(s.asyncScript(`const done = arguments[arguments.length - 1];
  window.__host.invoke('launcher_version', {}).then(done, (e) => done('refused: ' + e));`),
'the answer to launcher_version');

// Runs the launcher through a wrapper script of the case's own, which writes the launcher's
// process id to `<name>.pid`.
async function withLauncher(name, script, body) {
  const wrapper = join(out, `${name}.sh`);
  writeFileSync(wrapper, `#!/bin/sh\n${script}\n`);
  chmodSync(wrapper, 0o755);
  const pidFile = join(out, `${name}.pid`);
  const driver = await startDriver();
  let session;
  try {
    session = await within(Session.start(driver, wrapper), `the launcher to start (${name})`);
    const pid = Number(await until(() => existsSync(pidFile) && readFileSync(pidFile, 'utf8').trim(),
                                   `the process id of the launcher (${name})`));
    await until(async () => (await session.script('return typeof window.__host?.invoke')) === 'function',
                `the page to load (${name})`);
    await body(session, pid);
  } catch (e) {
    check(false, `${name}: ${e}`);
  } finally {
    if (session) await within(session.end(), 'the session to end', 30000).catch(() => {});
    driver.process.kill();
  }
}

// Each standard descriptor closed, and the two output ones together (the X connection would
// take 1, an eventfd 2).
const closings = [[0], [1], [2], [1, 2], [0, 1, 2]];
for (const closed of closings) {
  const name = `closed-${closed.join('')}`;
  const redirects = closed.map((fd) => (fd === 0 ? '0<&-' : `${fd}>&-`)).join(' ');
  await withLauncher(name, `echo $$ > "${join(out, `${name}.pid`)}"\nexec "${binary}" "$@" ${redirects}`,
    async (s, pid) => {
      const version = await versionOf(s);
      check(version === '0.3.6', `${name}: the page's calls are answered (${version})`);
      const held = [0, 1, 2].map((fd) => { try { return readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { return 'closed'; } });
      check(!held[1].startsWith('socket:'), `${name}: descriptor 1 is not a socket (${held[1]})`);
      for (const fd of closed) {
        check(held[fd] === '/dev/null', `${name}: descriptor ${fd} holds /dev/null (${held[fd]})`);
      }
    });
}

// Standard output a pipe that is full before the launcher starts, whose reader never reads. A
// fresh install root, so that the self-check logs (its client id is minted) before its query.
{
  const name = 'full-pipe';
  const fifo = join(out, 'stdout.fifo');
  const exitFile = join(out, `${name}.exit`);
  const sleeperFile = join(out, 'sleeper.pid');
  rmSync(fifo, { force: true });
  tunnels.length = 0; // the launchers before this one asked too
  await withLauncher(name, `mkfifo "${fifo}" || exit 97
export LOCALAPPDATA="${join(out, 'full-pipe-root')}"
sleep 100000 < "${fifo}" &
echo $! > "${sleeperFile}"
exec 5> "${fifo}"
dd if=/dev/zero of="${fifo}" bs=4096 count=64 oflag=nonblock 2>/dev/null
"${binary}" "$@" >&5 5>&- &
echo $! > "${join(out, `${name}.pid`)}"
exec 5>&-
wait $!
echo $? > "${exitFile}"`, async (s, pid) => {
    const version = await versionOf(s);
    check(version === '0.3.6', `${name}: the page's calls are answered (${version})`);
    const query = await until(() => tunnels.find((t) => t.startsWith('CONNECT releases.corvane.example:443')),
                              'the self-check\'s query to reach the server').catch((e) => String(e));
    check(query.startsWith('CONNECT'), `${name}: the self-check's query reaches the server (${query})`);
    await s.script("window.__host.invoke('close_window', {}); return true;").catch(() => {});
    const code = await until(() => existsSync(exitFile) && readFileSync(exitFile, 'utf8').trim(),
                             'the launcher to end after close_window').catch((e) => String(e));
    check(code === '0', `${name}: close_window ends the launcher with 0 (${code})`);
    if (code !== '0') {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
  });
  try { process.kill(Number(readFileSync(sleeperFile, 'utf8')), 'SIGKILL'); } catch { /* gone */ }
}

sink.close();
xvfb.process.kill();
finish();
