// What every end-to-end scenario stands on: an Xvfb of its own, the world server on the fixed
// port with a world file of the scenario's own, a fresh install root, and the launcher started
// through WebKitWebDriver with its standard output kept in a file.
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { startOnFreePort, until } from './servers.mjs';
import { Session, startDriver } from './webdriver.mjs';

export { startOnFreePort, until };

export const failures = [];
export function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
  return ok;
}

export async function startXvfb(screen = '1280x800x24') {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'],
                     { stdio: ['ignore', 'ignore', 'inherit', 'pipe'] });
  let text = '';
  for await (const chunk of xvfb.stdio[3]) {
    text += chunk;
    if (text.includes('\n')) break;
  }
  return { process: xvfb, display: `:${text.trim()}` };
}

export function x(tool, args) {
  return execFileSync(tool, args, { encoding: 'utf8' });
}

// The id of the launcher's top-level window, or null while there is none.
export function launcherWindow() {
  const line = x('xwininfo', ['-root', '-tree']).split('\n')
    .find((l) => l.includes('"Corvane Launcher"'));
  return line ? line.trim().split(/\s+/)[0] : null;
}

// Where the window's top-left corner is on the screen.
export function windowAt(id) {
  const info = x('xwininfo', ['-id', id]);
  return [/Absolute upper-left X:\s+(-?\d+)/, /Absolute upper-left Y:\s+(-?\d+)/]
    .map((re) => Number(re.exec(info)[1]));
}

const pointTo = ([px, py]) => x('xdotool', ['mousemove', String(Math.round(px)), String(Math.round(py))]);

// Moves the pointer to `to` on the screen and waits until the page has seen it there. Every
// input before it has then reached the window; a window still following the pointer holds it,
// so that the page never sees it.
export async function pointerSettles(session, id, [px, py]) {
  const to = [Math.round(px), Math.round(py)];
  await session.script(`window.__pointer = null;
    if (!window.__pointerSeen) {
      window.__pointerSeen = true;
      document.addEventListener('mousemove', (e) => { window.__pointer = [e.clientX, e.clientY]; }, true);
    }
    return true;`);
  pointTo(to);
  await until(async () => {
    const p = await session.script('return window.__pointer');
    const [wx, wy] = windowAt(id);
    return p !== null && Math.round(p[0]) === to[0] - wx && Math.round(p[1]) === to[1] - wy;
  }, `the page to see the pointer at ${to} on the screen`, 20000);
}

// Presses the left button at `from` on the screen, moves the pointer by `by`, releases it once
// the window has followed, and answers where the window then rests. The window follows only
// after the page's drag message has reached the shell, and it takes the pointer's offset from
// where the drag began: so the pointer moves only once the page has seen the press and a bridge
// call sent after the drag message has answered, and then wiggles by a pixel at its end. A press
// that the window does not follow within a few seconds (X hands it elsewhere now and then) is
// released and made again.
export async function dragWindow(session, id, from, by, attempts = 3) {
  const [x0, y0] = windowAt(id);
  const to = [from[0] + by[0], from[1] + by[1]];
  await session.script(`if (!window.__pressSeen) {
      window.__pressSeen = true;
      window.__presses = 0;
      document.addEventListener('mousedown', () => { window.__presses += 1; }, true);
    }
    return true;`);
  for (let attempt = 1; ; attempt++) {
    pointTo(from);
    const presses = await session.script('return window.__presses');
    x('xdotool', ['mousedown', '1']);
    let wiggle = 0;
    try {
      await until(async () => (await session.script('return window.__presses')) > presses,
        'the page to see the press', 20000);
      await session.asyncScript(`const done = arguments[arguments.length - 1];
        window.__host.invoke('launcher_version', {}).then(() => done(true), () => done(true));`);
      for (let i = 1; i <= 10; i++) pointTo([from[0] + (by[0] * i) / 10, from[1] + (by[1] * i) / 10]);
      await until(() => {
        const [x1, y1] = windowAt(id);
        if (x1 === x0 + by[0] && y1 === y0 + by[1]) return true;
        wiggle ^= 1;
        pointTo([to[0] + wiggle, to[1]]);
        return false;
      }, 'the window to follow the pointer', attempt < attempts ? 5000 : 20000);
      break;
    } catch (e) {
      const [x1, y1] = windowAt(id);
      // Only a press the window never followed is made again.
      if (attempt >= attempts || x1 !== x0 || y1 !== y0) throw e;
    } finally {
      pointTo(to);
      x('xdotool', ['mouseup', '1']);
    }
    await pointerSettles(session, id, [from[0] + 5, from[1] + 5]);
  }
  await pointerSettles(session, id, [to[0] + 5, to[1] + 5]);
  return windowAt(id);
}

export function windowMapped(id) {
  try {
    return /Map State: IsViewable/.test(x('xwininfo', ['-id', id]));
  } catch { return false; }
}

// The scenario's folder, install root, temporary folder and payloads; the launcher's files
// never reach the user's own folders.
export function prepare(out) {
  rmSync(out, { recursive: true, force: true });
  const dirs = {
    out,
    root: join(out, 'localappdata'),
    temp: join(out, 'runtime'),
    payloads: join(out, 'payloads'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  chmodSync(dirs.temp, 0o700);
  process.env.LOCALAPPDATA = dirs.root;
  process.env.XDG_RUNTIME_DIR = dirs.temp;
  process.env.NO_COLOR = '1';
  delete process.env.KESTRIX_LOG;
  return dirs;
}

// The demo companions built beside the world server, by name, e.g. "Skarnet-healthy".
export function companion(name) {
  return join(process.env.E2E_COMPANIONS, `demo-${name}`);
}

export const FOLDERS = { companion: ['Skarnet'], orlune: ['Corvane', 'Apps', 'Orlune'] };
export const EXES = { companion: 'Skarnet.exe', orlune: 'orlune.exe' };

export function appFolder(root, app) { return join(root, ...FOLDERS[app]); }

export function readPointer(root, app, name) {
  const file = join(appFolder(root, app), name);
  return existsSync(file) ? readFileSync(file, 'utf8') : null;
}

// An installed version as the launcher itself leaves it: the executable in its version folder
// and current.txt naming it.
export function install(root, app, version, binary) {
  const folder = join(appFolder(root, app), 'versions', version);
  mkdirSync(folder, { recursive: true });
  copyFileSync(binary, join(folder, EXES[app]));
  chmodSync(join(folder, EXES[app]), 0o755);
  writeFileSync(join(appFolder(root, app), 'current.txt'), `${version}\n`);
}

export class World {
  constructor(dirs) {
    this.file = join(dirs.out, 'world.json');
    this.requestsFile = join(dirs.out, 'requests.jsonl');
    this.logFile = join(dirs.out, 'world.log');
    this.port = process.env.E2E_PORT;
    this.origin = `https://127.0.0.1:${this.port}`;
    writeFileSync(this.requestsFile, '');
  }

  write(world) { writeFileSync(this.file, JSON.stringify(world)); }

  async start() {
    const keys = process.env.E2E_KEYS;
    this.process = spawn(process.env.E2E_WORLD, [
      '--port', this.port, '--cert', join(keys, 'server.pem'), '--key', join(keys, 'server.key'),
      '--sign-key', join(keys, 'release.pem'), '--world', this.file, '--requests', this.requestsFile,
    ], { stdio: ['ignore', 'pipe', 'pipe'] });
    let log = '';
    const keep = (chunk) => { log += chunk; writeFileSync(this.logFile, log); };
    this.process.stdout.on('data', keep);
    this.process.stderr.on('data', keep);
    // It says so once the port is bound to it; a port held by anyone else ends it instead.
    await until(() => log.includes('world: serving') || this.ended(),
                'the world server');
    if (this.ended()) throw new Error(`the world server did not start: ${log}`);
  }

  ended() { return this.process.exitCode !== null || this.process.signalCode !== null; }

  stop() { if (this.process && !this.ended()) this.process.kill(); }

  requests() {
    return readFileSync(this.requestsFile, 'utf8').split('\n').filter((l) => l).map((l) => JSON.parse(l));
  }

  notes() {
    return this.requests().filter((r) => r.path === '/api/telemetry/launcher').map((r) => r.body);
  }
}

// The launcher under WebKitWebDriver. A wrapper keeps its standard output (the structured log,
// and what the companions it starts print) and its exit status in the scenario's folder.
export class Launcher {
  constructor(dirs, binary = process.env.E2E_LAUNCHER) {
    this.logFile = join(dirs.out, 'launcher.log');
    this.exitFile = join(dirs.out, 'launcher.exit');
    this.wrapper = join(dirs.out, 'launcher.sh');
    writeFileSync(this.wrapper, `#!/bin/sh\n"${binary}" "$@" >> "${this.logFile}" 2>&1\n` +
                                `echo $? > "${this.exitFile}"\n`);
    chmodSync(this.wrapper, 0o755);
    writeFileSync(this.logFile, '');
    rmSync(this.exitFile, { force: true });
  }

  async start(options) {
    this.driver = await startDriver();
    this.session = await Session.start(this.driver, this.wrapper, options);
    return this.session;
  }

  log() { return readFileSync(this.logFile, 'utf8'); }

  // The log's lines holding every one of `parts`.
  lines(...parts) { return this.log().split('\n').filter((l) => parts.every((p) => l.includes(p))); }

  exitCode() { return existsSync(this.exitFile) ? readFileSync(this.exitFile, 'utf8').trim() : null; }

  async stop() {
    if (this.session) await this.session.end();
    if (this.driver) this.driver.process.kill();
  }
}

// Processes started from `exe` (the launcher's companions), found by their executable's path.
export function processesOf(exe) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === exe) found.push(Number(pid));
    } catch { /* gone, or not ours */ }
  }
  return found;
}

// Ends every process started from a version folder under the scenario's install root.
export function endCompanions(root) {
  for (const app of Object.keys(FOLDERS)) {
    const versions = join(appFolder(root, app), 'versions');
    if (!existsSync(versions)) continue;
    for (const v of readdirSync(versions)) {
      for (const pid of processesOf(join(versions, v, EXES[app]))) {
        try { process.kill(pid); } catch { /* already gone */ }
      }
    }
  }
}

// The lane's entry text and the stage's action caption, as the user reads them.
export async function entryStates(session) {
  const states = {};
  for (const e of await session.findAll('button.entry')) {
    const name = await session.text(await session.child(e, 'span.entry-name'));
    states[name] = await session.text(await session.child(e, 'span.entry-state'));
  }
  return states;
}

// A body built as the launcher's notes are, with the run id the note itself carries.
export function expectedNote(body, install, event) {
  const run = JSON.parse(body).sender?.run ?? '';
  return `{"sender":{"install":"${install}","run":"${run}","version":"${process.env.E2E_VERSION}","os":"linux",` +
         `"channel":"stable"},"notes":[{"ago_ms":0,"event":${event}}]}`;
}

export const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

export function finish() {
  console.log(failures.length === 0 ? 'all checks passed' : `${failures.length} check(s) failed`);
  process.exit(failures.length === 0 ? 0 : 1);
}
