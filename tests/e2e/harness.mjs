// What every end-to-end scenario stands on: an Xvfb of its own, the world server on the fixed
// port with a world file of the scenario's own, a fresh install root, and the launcher started
// through WebKitWebDriver with its standard output kept in a file.
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync,
  writeFileSync,
} from 'node:fs';
import { connect, createServer } from 'node:net';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Session, startDriver } from './webdriver.mjs';

export { sleep };

export const failures = [];
export function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
  return ok;
}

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

export function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// Whether something accepts connections on the loopback port.
export function listening(port) {
  return new Promise((resolve) => {
    const c = connect(port, '127.0.0.1');
    c.on('connect', () => { c.destroy(); resolve(true); });
    c.on('error', () => resolve(false));
  });
}

export async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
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
    await until(() => log.includes('world: serving') || this.process.exitCode !== null,
                'the world server');
    if (!log.includes('world: serving')) throw new Error(`the world server did not start: ${log}`);
    // It says so just before it binds.
    await until(async () => (await listening(this.port)) || this.process.exitCode !== null,
                'the world server to listen');
    if (this.process.exitCode !== null) throw new Error(`the world server ended: ${log}`);
  }

  stop() { if (this.process && this.process.exitCode === null) this.process.kill(); }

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
  }

  async start() {
    this.driver = await startDriver(await freePort());
    this.session = await Session.start(this.driver, this.wrapper);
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
