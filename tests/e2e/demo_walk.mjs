// Walks the road a newcomer would take in the demo, with no one at the keyboard: the library
// appears, INSTALL downloads and verifies the first companion, LAUNCH starts it and the launcher
// watches its first run, then closes, and the demo's server stops with it while the companion
// runs on. A screenshot of each step goes to the output folder, taken while the screen shows
// that step; the launcher's log goes to launcher.log there.
//   node demo_walk.mjs <launcher binary> <output folder> <demo.sh>
// The launcher is started through demo.sh, as the demo starts it on a display, and the server
// it stops is the process DEMO_WORLD.
import { execFileSync } from 'node:child_process';
import { chmodSync, readFileSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { join } from 'node:path';
import { Transform } from 'node:stream';
import { Launcher, until, x } from './harness.mjs';

const [binary, out, demo] = process.argv.slice(2);
const step = (text) => console.log(`demo: ${text}`);
const hasWindow = (title) => x('xwininfo', ['-root', '-tree']).includes(`"${title}"`);
const world = Number(process.env.DEMO_WORLD);
const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };

// The whole screen, with a caption saying what it shows: during and after the health hold the
// screen itself looks the same (the launcher's window is hidden, then gone).
const font = execFileSync('fc-match', ['-f', '%{file}', 'sans'], { encoding: 'utf8' });
function rootShot(name, caption) {
  const file = join(out, name);
  x('import', ['-window', 'root', file]);
  x('convert', [file, '-background', '#0c0d13', '-fill', '#edeef6', '-font', font, '-pointsize', '20',
                '-gravity', 'north', '-splice', '0x44', '-annotate', '+0+10', caption, file]);
}

// Every HTTPS connection of the launcher goes through a tunnel here, which relays it as it is;
// the first one that carries a payload is held after its first MiB until the walk has
// photographed the install in progress, so a fast download cannot be missed.
const HOLD_AFTER = 1 << 20;
let held = false;
let release;
const released = new Promise((resolve) => { release = resolve; });
const tunnel = createServer((client) => {
  client.once('data', (head) => {
    const m = /^CONNECT ([^:\s]+):(\d+) /.exec(head.toString('latin1'));
    if (!m) { client.destroy(); return; }
    const server = connect(Number(m[2]), m[1], () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      let relayed = 0;
      let holding = false;
      // A chunk held back stalls the stream behind it, down to the server's socket.
      const gate = new Transform({
        transform(chunk, _, done) {
          relayed += chunk.length;
          if (!held && relayed > HOLD_AFTER) held = holding = true;
          if (holding) released.then(() => done(null, chunk));
          else done(null, chunk);
        },
      });
      client.pipe(server);
      server.pipe(gate).pipe(client);
    });
    server.on('error', () => client.destroy());
    client.on('error', () => server.destroy());
  });
});
await new Promise((resolve) => tunnel.listen(0, '127.0.0.1', resolve));
process.env.https_proxy = process.env.HTTPS_PROXY = `http://127.0.0.1:${tunnel.address().port}`;
delete process.env.no_proxy;
delete process.env.NO_PROXY;

// Started as the demo starts it on a display; the wrapper's own copy of its output, shown as
// it grows, is what launcher.log keeps.
const runner = join(out, 'demo-launcher.sh');
writeFileSync(runner, `#!/bin/sh\nexec sh "${demo}" --run-launcher "${join(out, 'launcher-output.log')}" "${binary}" "$@"\n`);
chmodSync(runner, 0o755);
const launcher = new Launcher({ out }, runner);
const failed = [];
const check = (good, what) => { if (!good) failed.push(what); return good; };
let ok = false;
try {
  const session = await launcher.start();
  await session.waitFor('button.entry', 'Skarnet', 60000);
  await session.waitFor('button.play-big', 'INSTALL', 60000);
  await session.screenshot(join(out, '01-library.png'));
  step('the library lists both companions; nothing is installed yet');

  await session.click(await session.find('button.play-big'));
  step('INSTALL pressed: downloading, verifying, installing');
  // The download is held part way, so the bar stands between its ends while it is photographed.
  const progress = () => session.script(`const fill = document.querySelector('.pill-wide .bar-fill');
    return fill ? [parseFloat(fill.style.width), document.querySelector('.pill-wide .ready').textContent] : null;`);
  const [pct, line] = await until(async () => {
    const p = await progress();
    return p && p[0] > 0 && p[0] < 100 && p;
  }, 'the install to show its progress', 120000);
  check(held, 'the download was held while the install was photographed');
  await session.screenshot(join(out, '02-installing.png'));
  const after = await progress();
  check(after !== null && after[0] === pct && !(await session.script('return !!document.querySelector(".play-big")')),
        `02-installing.png shows the install in progress (${line}, then ${JSON.stringify(after)})`);
  step(`installing: ${line}`);
  release();
  await session.waitFor('button.play-big', 'LAUNCH', 120000);
  await session.screenshot(join(out, '03-installed.png'));
  step(`installed: ${await session.text(await session.find('.action-row .quiet'))}`);

  await session.clickHiding(await session.find('button.play-big'));
  step('LAUNCH pressed: the companion starts and the launcher watches its first run (12 s)');
  await until(() => hasWindow('Skarnet 1.5.0'), 'the companion\'s window', 60000);
  const watching = launcher.exitCode() === null;
  rootShot('04-companion-running.png', 'Skarnet 1.5.0 is running; the launcher watches its first run (12 s)');
  check(watching && launcher.exitCode() === null,
        '04-companion-running.png is taken while the launcher watches the first run');
  // The launcher closes its window once the hold has passed, which ends the process; the demo
  // stops its server then, whatever the companion does.
  await until(() => launcher.exitCode() !== null, 'the launcher to close', 90000);
  step(`the first run passed; the launcher closed its window (exit code ${launcher.exitCode()})`);
  const stopped = await until(() => !alive(world), 'the server to stop', 20000).then(() => true, () => false);
  check(stopped, 'the server stops when the launcher exits');
  check(hasWindow('Skarnet 1.5.0'), 'the companion runs on after the launcher has gone');
  check(!hasWindow('Corvane Launcher'), 'the launcher\'s window is gone after the hold');
  rootShot('05-after-the-hold.png',
           `the first run passed: the launcher closed (exit code ${launcher.exitCode()}) and the server stopped; Skarnet runs on`);
  check(!readFileSync(join(out, '04-companion-running.png')).equals(readFileSync(join(out, '05-after-the-hold.png'))),
        '05-after-the-hold.png differs from 04-companion-running.png');
  step(stopped ? 'the server stopped when the launcher exited' : 'the server is still running');
  ok = launcher.exitCode() === '0';
} catch (e) {
  console.error(`demo: ${e.message}`);
} finally {
  release();
  await launcher.stop();
  tunnel.close();
}
for (const f of failed) console.error(`demo: FAIL ${f}`);
if (failed.length > 0) ok = false;

const requests = readFileSync(join(out, 'requests.jsonl'), 'utf8').trim().split('\n')
  .filter((l) => l).map((l) => JSON.parse(l));
const notes = requests.filter((r) => r.path === '/api/telemetry/launcher')
  .map((r) => JSON.parse(r.body).notes[0].event);
for (const n of notes) step(`usage note received: ${JSON.stringify(n)}`);
if (!notes.some((n) => n.name === 'first_run' && n.props.outcome.kind === 'passed')) {
  console.error('demo: no first_run note with outcome passed reached the companion server');
  ok = false;
}
if (!ok) {
  console.error(`demo: the walk did not finish; the launcher's log is in ${out}/launcher.log`);
  process.exit(1);
}
step(`done; screenshots in ${out}`);
