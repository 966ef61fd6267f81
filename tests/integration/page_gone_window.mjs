// The launcher in a real window whose page's web process is killed, as a user or the system
// might: while idle the page comes back and answers again, until it has died too often and the
// launcher ends; during a launch's health hold the launch runs to its end, and since nothing
// would show the hidden window again, the launcher ends, unless the launch failed and showed the
// window again, when the page comes back; a call held by a server that answers nothing more
// is ended so that the page comes back at once; a start page that will not load again ends the
// launcher. The log says why each time.
// Usage: node page_gone_window.mjs <launcher built with automation> <output folder>
import { chmodSync, existsSync, readdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import {
  check, failures, finish, install, Launcher, launcherWindow, prepare, readPointer, startXvfb, until,
  windowMapped,
} from '../e2e/harness.mjs';

const [binary, out] = process.argv.slice(2);
const exe = realpathSync(binary);

// Every HTTPS request goes to a proxy on loopback that drops the connection, so that the page's
// calls end at once and nothing leaves the machine; loopback stays direct for the driver.
const sink = createServer((c) => c.destroy());
await new Promise((resolve) => sink.listen(0, '127.0.0.1', resolve));
const proxy = `http://127.0.0.1:${sink.address().port}`;
Object.assign(process.env, {
  https_proxy: proxy, HTTPS_PROXY: proxy, no_proxy: '127.0.0.1,localhost', NO_PROXY: '127.0.0.1,localhost',
});

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch { return null; }
}
const pids = () => readdirSync('/proc').filter((p) => /^\d+$/.test(p)).map(Number);
const cmdline = (pid) => { try { return readFileSync(`/proc/${pid}/cmdline`, 'utf8'); } catch { return ''; } };

// The launcher this test's driver started (its wrapper's child), and that launcher's web
// processes.
function launcherOf(launcher) {
  const driver = launcher.driver.process.pid;
  return pids().find((p) => {
    try {
      return realpathSync(`/proc/${p}/exe`) === exe && parentOf(parentOf(p)) === driver;
    } catch { return false; }
  }) ?? null;
}
const webProcesses = (pid) => pids().filter((p) => parentOf(p) === pid && cmdline(p).includes('WebKitWebProcess'));

// Kills the page's web process. WebKitWebDriver ends its session with the page, so the test
// reads the page's life from the log from then on.
function killPage(launcher, pid) {
  const killed = webProcesses(pid);
  for (const p of killed) process.kill(p, 'SIGKILL');
  launcher.session = null;
  return killed.length;
}

const gone = (l) => l.lines("ERROR kestrix::shell: the launcher's page went away", 'reason="the web process crashed"').length;
const back = (l) => l.lines("INFO kestrix::shell: the launcher's page was loaded again").length;
// The page's second command, asked only once the first has answered the page, while nothing
// has been launched; and a later one, which the lineup's answer leads to.
const lineups = (l) => l.lines('pointer=picked.txt').length;
const checks = (l) => l.lines('manifest unreachable; offering the held version').length;

const xvfb = await startXvfb();
process.env.DISPLAY = xvfb.display;

// While idle: the page comes back twice, its calls answered again; the third death within a
// minute ends the launcher.
{
  const dirs = prepare(join(out, 'idle'));
  const launcher = new Launcher(dirs, binary);
  try {
    await launcher.start();
    await until(() => lineups(launcher) >= 1, "the page's first calls");
    const pid = launcherOf(launcher);
    check(pid !== null, 'the launcher is found');
    for (let death = 1; death <= 2; death++) {
      const calls = lineups(launcher);
      check(killPage(launcher, pid) > 0, `the page's web process is killed (${death})`);
      await until(() => back(launcher) >= death && lineups(launcher) > calls, `the page to come back (${death})`)
        .catch((e) => check(false, String(e)));
      check(gone(launcher) === death, `the log says the page went away and why (${death})`);
      check(launcher.exitCode() === null && windowMapped(launcherWindow()),
            `the launcher runs on with its window shown (${death})`);
    }
    killPage(launcher, pid);
    const code = await until(() => launcher.exitCode(), 'the launcher to end').catch(() => 'none');
    check(code === '1', `the third death within a minute ends the launcher with 1 (${code})`);
    check(launcher.lines("ERROR kestrix::shell: the launcher's page went away too often, so the launcher ends").length === 1,
          'the log says the page went away too often');
  } catch (e) {
    failures.push(String(e));
    console.log(`FAIL ${e}`);
  } finally {
    await launcher.stop();
  }
}

// A page that dies while a call waits on a server that holds it: a proxy that opens the tunnel
// and then answers nothing more, with no time limit on the launcher's side. The page comes back
// without waiting for the server, the launcher ends the held transfer, and the install is as
// it was.
{
  const dirs = prepare(join(out, 'stalled'));
  const companion = join(dirs.payloads, 'companion.sh');
  writeFileSync(companion, '#!/bin/sh\nexit 0\n');
  install(dirs.root, 'companion', '1.0.0', companion);
  const held = [];
  const stall = createServer((c) => {
    let head = '';
    c.on('error', () => {});
    c.on('close', () => { c.ended = true; });
    c.on('data', (d) => {
      if (c.tunnel) return; // the TLS handshake, which is never answered
      head += d;
      if (head.includes('\r\n\r\n')) {
        c.tunnel = true;
        c.write('HTTP/1.1 200 Connection established\r\n\r\n');
        held.push(c);
      }
    });
  });
  await new Promise((resolve) => stall.listen(0, '127.0.0.1', resolve));
  const stalled = `http://127.0.0.1:${stall.address().port}`;
  const launcher = new Launcher(dirs, binary);
  try {
    Object.assign(process.env, { https_proxy: stalled, HTTPS_PROXY: stalled });
    await launcher.start();
    Object.assign(process.env, { https_proxy: proxy, HTTPS_PROXY: proxy });
    await until(() => held.length >= 1, 'a call to wait on the held server');
    const pid = launcherOf(launcher);
    check(pid !== null, 'the launcher is found');
    const first = held[0];
    const before = webProcesses(pid);
    check(killPage(launcher, pid) > 0, "the page's web process is killed while the call waits");
    await until(() => first.ended, 'the launcher to close the held connection')
      .catch((e) => check(false, String(e)));
    await until(() => back(launcher) === 1, 'the page to come back').catch((e) => check(false, String(e)));
    const now = webProcesses(pid);
    check(now.length > 0 && now.every((p) => !before.includes(p)), `the page has a web process of its own again (${before} -> ${now})`);
    check(gone(launcher) === 1, 'the log says the page went away and why');
    check(launcher.exitCode() === null, 'the launcher runs on');
    check(readPointer(dirs.root, 'companion', 'current.txt') === '1.0.0\n', 'current.txt is unchanged');
  } catch (e) {
    failures.push(String(e));
    console.log(`FAIL ${e}`);
  } finally {
    Object.assign(process.env, { https_proxy: proxy, HTTPS_PROXY: proxy });
    await launcher.stop();
    for (const c of held) c.destroy();
    stall.close();
  }
}

// A start page that will not load again (the test build refuses the second request for it):
// the launcher ends with 1 and says why, rather than stay on with no page.
{
  const dirs = prepare(join(out, 'not-back'));
  const launcher = new Launcher(dirs, binary);
  try {
    await launcher.start({ args: ['--automation', '--refuse-start-page-again'] });
    await until(() => lineups(launcher) >= 1, "the page's first calls");
    const pid = launcherOf(launcher);
    check(pid !== null, 'the launcher is found');
    check(killPage(launcher, pid) > 0, "the page's web process is killed");
    const code = await until(() => launcher.exitCode(), 'the launcher to end').catch(() => 'none');
    check(code === '1', `a start page that does not load again ends the launcher with 1 (${code})`);
    check(launcher.lines("ERROR kestrix::shell: the launcher's page would not load again, so the launcher ends").length === 1,
          'the log says the page would not load again');
    check(back(launcher) === 0, 'the log does not say the page was loaded again');
  } catch (e) {
    failures.push(String(e));
    console.log(`FAIL ${e}`);
  } finally {
    await launcher.stop();
  }
}

// Runs `body` against a launcher whose page has asked to launch a companion (1.0.0, made of
// `script`), once the companion has started and the window is hidden for the health hold; the
// launcher is ended afterwards if it still runs, and so is the companion.
async function inHold(name, script, body) {
  const dirs = prepare(join(out, name));
  const companion = join(dirs.payloads, 'companion.sh');
  writeFileSync(companion, `#!/bin/sh\necho $$ > "$0.pid"\n${script}\n`);
  chmodSync(companion, 0o755);
  install(dirs.root, 'companion', '1.0.0', companion);
  const started = join(dirs.root, 'Skarnet', 'versions', '1.0.0', 'Skarnet.exe.pid');
  const launcher = new Launcher(dirs, binary);
  let pid = null;
  let companionPid = null;
  try {
    const s = await launcher.start();
    await until(() => lineups(launcher) >= 1, "the page's first calls");
    pid = launcherOf(launcher);
    const id = launcherWindow();
    await s.script(`setTimeout(() => window.__host.invoke('launch', { companion: 'companion', ask: { watch: true } }));
      return true;`);
    await until(() => existsSync(started) && !windowMapped(id), 'the companion to start and the window to hide');
    companionPid = Number(readFileSync(started, 'utf8'));
    await body({ launcher, pid, id, companionPid });
  } catch (e) {
    failures.push(String(e));
    console.log(`FAIL ${e}`);
  } finally {
    await launcher.stop();
    // Only while they are still what they were: a number of a process that ended may be taken.
    const ours = (p, what) => p !== null && cmdline(p).includes(what);
    for (const [p, what] of [[pid, binary], [companionPid, 'sleep']]) {
      if (ours(p, what)) try { process.kill(p); } catch { /* gone */ }
    }
  }
}

// During a launch's health hold: the launch's call runs to its end, its answer going nowhere;
// the window it hid would never be shown or closed again, so the launcher ends and the
// companion it started runs on.
await inHold('hold', 'exec sleep 600', async ({ launcher, pid, companionPid }) => {
  check(killPage(launcher, pid) > 0, "the page's web process is killed during the hold");
  await until(() => gone(launcher) === 1, 'the log to say the page went away').catch((e) => check(false, String(e)));
  check(launcher.lines("INFO kestrix::shell: the launcher's page loads again once the calls still running have ended").length === 1,
        'the log says the page waits for the calls still running');
  const code = await until(() => launcher.exitCode(), 'the launcher to end', 120000).catch(() => 'none');
  check(code === '1', `the launcher ends with 1 once the hold is over (${code})`);
  check(launcher.lines("ERROR kestrix::shell: the launcher's page went away while its window was hidden, so the launcher ends").length === 1,
        'the log says the page went away while the window was hidden');
  check(back(launcher) === 0, 'the page was not loaded again into the hidden window');
  let running = false;
  try { process.kill(companionPid, 0); running = true; } catch { /* gone */ }
  check(running, 'the companion runs on');
});

// During the hold of a fresh version that dies in it and cannot be rolled back: the failed
// launch shows the window again, and once it has ended the page comes back there.
await inHold('failed', 'exit 3', async ({ launcher, pid, id }) => {
  const calls = checks(launcher);
  check(killPage(launcher, pid) > 0, "the page's web process is killed during the hold");
  await until(() => back(launcher) === 1 && checks(launcher) > calls, 'the page to come back', 120000)
    .catch((e) => check(false, String(e)));
  // The launch alone was running: the later checks come from the page loaded again.
  check(launcher.lines("the launcher's page loads again once the calls still running have ended", 'calls=1').length === 1,
        'the page waited for the launch alone');
  check(launcher.lines('ERROR kestrix::commands: launch failed', 'app=companion').length === 1,
        'the launch ran to its end');
  check(launcher.exitCode() === null && windowMapped(id), 'the launcher runs on with its window shown');
});

xvfb.process.kill();
sink.close();
finish();
