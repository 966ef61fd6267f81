// The window benchmarks, both programs measured alike through WebKitWebDriver:
//  - start-up: from the moment a wrapper script execs the program to the page's
//    first-contentful-paint (performance.timeOrigin + the paint entry), median of several runs,
//    the launcher against the bare window with a static page, split at the navigation's start
//    (performance.timeOrigin) into the program's and web process's start and the page's own;
//  - the page during an install: a large payload is installed by a click, and the page notes
//    when "verifying" (or, once verification is that quick, "installing") is first painted; the server notes when the payload's last byte left.
//   node window.mjs <launcher> <bare window> <output folder> <runs>
// The world server must already run with the output folder's world.json and timing.txt.
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { until } from '../tests/e2e/harness.mjs';
import { Session, startDriver } from '../tests/e2e/webdriver.mjs';

const [launcher, bare, out, runsText] = process.argv.slice(2);
const runs = Number(runsText);

// The wrapper notes the wall-clock start in nanoseconds and its process id, then becomes the
// program, so the time counted begins where the program's own process begins.
function wrapper(name, binary) {
  const file = join(out, `${name}.sh`);
  writeFileSync(file, `#!/bin/sh\ndate +%s%N > "${out}/${name}.start"\necho $$ > "${out}/${name}.pid"\n` +
                      `exec "${binary}" "$@" 2>>"${out}/${name}.log"\n`);
  chmodSync(file, 0o755);
  return file;
}

const FCP = `const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
             return p ? [performance.timeOrigin, p.startTime] : null;`;

// The paint's own time is read, so how often this asks does not change what is measured.
const firstPaint = (session) => until(() => session.script(FCP), 'a first-contentful-paint entry', 60000);

function stop(name) {
  try { process.kill(Number(readFileSync(join(out, `${name}.pid`), 'utf8')), 'SIGKILL'); } catch { /* gone */ }
}

// The driver starts the programs with its own environment, so the install root is named
// before it starts and only emptied between runs; the user's own is never touched.
const root = join(out, 'localappdata');
process.env.LOCALAPPDATA = root;
process.env.XDG_DATA_HOME = join(out, 'data');
function freshRoot() {
  rmSync(root, { recursive: true, force: true });
  mkdirSync(root, { recursive: true });
}

async function startUp(driver, name, binary) {
  freshRoot();
  const session = await Session.start(driver, wrapper(name, binary));
  try {
    const [navigated, painted] = await firstPaint(session);
    const started = Number(BigInt(readFileSync(join(out, `${name}.start`), 'utf8').trim()) / 1000n) / 1000;
    return { total: navigated + painted - started, navigation: navigated - started, page: painted };
  } finally {
    await session.end();
    stop(name);
  }
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const fixed = (v, d = 0) => v.toFixed(d);

// The start-ups run with a small payload published, so that the server's digest of the large
// one does not compete with them.
const worldFile = join(out, 'world.json');
const bigWorld = readFileSync(worldFile, 'utf8');
writeFileSync(worldFile, bigWorld.replace(`${out}/payloads/big`, launcher));

const driver = await startDriver();
try {
  const times = { launcher: [], bare: [] };
  await startUp(driver, 'bare', bare); // warms the caches for both
  for (let i = 0; i < runs; i++) {
    times.launcher.push(await startUp(driver, 'launcher', launcher));
    times.bare.push(await startUp(driver, 'bare', bare));
  }
  const part = (name, key) => median(times[name].map((t) => t[key]));
  const l = part('launcher', 'total');
  const b = part('bare', 'total');
  for (const [name, label] of [['launcher', 'launcher'], ['bare', 'bare window']]) {
    console.log(`${`${label} start-up to first paint`.padEnd(36)}${fixed(part(name, 'total'))} ms (median of ${runs}: ${times[name].map((t) => fixed(t.total)).join(' ')})`);
    console.log(`  to the navigation's start, then to first paint ${fixed(part(name, 'navigation'))} + ${fixed(part(name, 'page'))} ms (medians)`);
  }
  console.log(`start-up ratio                    ${fixed(l / b, 2)} (goal <= 1.15)`);

  // The install, watched from inside the page: every change of the page's text is looked at,
  // and the frame after the first one past the download counts as the moment it is shown.
  writeFileSync(worldFile, bigWorld);
  rmSync(join(out, 'timing.txt'), { force: true });
  freshRoot();
  const session = await Session.start(driver, wrapper('launcher', launcher));
  try {
    // The server digests and signs the large payload for every manifest query: give it time.
    try {
      await session.waitFor('button.play-big', 'INSTALL', 90000);
    } catch (e) {
      await session.screenshot(join(out, 'no-install.png'));
      console.log(`the page shows: ${await session.script('return document.body.innerText;')}`);
      throw e;
    }
    await session.script(`
      window.__bench = { changes: 0, full: null, verifying: null };
      new MutationObserver((records) => {
        window.__bench.changes += 1;
        if (window.__bench.verifying !== null) return;
        for (const r of records) {
          const t = r.type === 'characterData' ? r.target.data : r.target.textContent;
          if (t && window.__bench.full === null && t.includes('100%')) {
            window.__bench.full = performance.timeOrigin + performance.now();
          }
          // Verification may end within the same drain as the last chunk, so "installing" can
          // replace "verifying" before a frame shows it: either means the download is over.
          if (t && /> (verifying|installing) /.test(t)) {
            window.__bench.verifying = 0;
            requestAnimationFrame(() => { window.__bench.verifying = performance.timeOrigin + performance.now(); });
            return;
          }
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      return true;`);
    const clicked = Date.now();
    await session.click(await session.find('button.play-big'));
    const seen = await until(async () => {
      const b = await session.script('return window.__bench;');
      return b.verifying ? b : null;
    }, '"verifying" or "installing" to be shown', 600000);
    await session.waitFor('button.play-big', 'LAUNCH', 600000);
    const timing = existsSync(join(out, 'timing.txt')) ? readFileSync(join(out, 'timing.txt'), 'utf8') : '';
    const last = timing.trim().split('\n').filter((l) => l.startsWith('last-byte ')).pop();
    if (!last) throw new Error('the server noted no last byte');
    const lastByte = Number(last.split(' ')[1]);
    console.log(`click to "verifying" shown        ${fixed(seen.verifying - clicked)} ms (${seen.changes} page changes)`);
    console.log(`last byte to "verifying" shown    ${fixed(seen.verifying - lastByte)} ms (goal: the page keeps up, a frame or two)`);
    if (seen.full) console.log(`  of which "100%" to "verifying"   ${fixed(seen.verifying - seen.full)} ms`);
  } finally {
    await session.end();
    stop('launcher');
  }
} finally {
  driver.process.kill();
}
