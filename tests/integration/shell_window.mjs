// The launcher in a real window under an Xvfb of its own, driven through WebKitWebDriver: the
// window's size and frame, the page, the bridge's answers and refusals, and the exit after
// close_window. Usage: node shell_window.mjs <launcher built with automation> <output folder>
import { mkdirSync, readFileSync, existsSync, writeFileSync, chmodSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDriver, Session } from '../e2e/webdriver.mjs';
import { freePort, startXvfb, x } from '../e2e/harness.mjs';

const [launcher, out] = process.argv.slice(2);
mkdirSync(out, { recursive: true });
const exitFile = join(out, 'exit-code');
rmSync(exitFile, { force: true });

const failures = [];
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
}

async function findWindow(timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const tree = x('xwininfo', ['-root', '-tree']);
    const line = tree.split('\n').find((l) => l.includes('"Corvane Launcher"'));
    if (line) return line.trim().split(/\s+/)[0];
    await sleep(100);
  }
  throw new Error('the launcher window did not appear');
}

// The launcher's files go to a folder of the test's own, never to the user's.
process.env.LOCALAPPDATA = join(out, 'localappdata');
mkdirSync(process.env.LOCALAPPDATA, { recursive: true });

const xvfb = await startXvfb();
process.env.DISPLAY = xvfb.display;
// The driver starts this wrapper, which keeps the launcher's exit status for the last check.
const wrapper = join(out, 'launcher.sh');
writeFileSync(wrapper, `#!/bin/sh\n"${launcher}" "$@"\necho $? > "${exitFile}"\n`);
chmodSync(wrapper, 0o755);

const driver = await startDriver(await freePort());
let session;
try {
  session = await Session.start(driver, wrapper);
  const id = await findWindow();
  const info = x('xwininfo', ['-id', id]);
  check(/Width: 1060\b/.test(info) && /Height: 600\b/.test(info), 'the window is 1060x600');
  const motif = x('xprop', ['-id', id, '_MOTIF_WM_HINTS']);
  const hints = motif.split('=')[1]?.split(',').map((s) => parseInt(s, 16));
  check(hints !== undefined && (hints[0] & 2) === 2 && hints[2] === 0, 'the window has no decorations');
  const normal = x('xprop', ['-id', id, 'WM_NORMAL_HINTS']);
  check(/minimum size: 1060 by 600/.test(normal) && /maximum size: 1060 by 600/.test(normal),
        'the window cannot be resized');
  check(/_NET_WM_ICON\(CARDINAL\)/.test(x('xprop', ['-id', id, '_NET_WM_ICON'])), 'the window has its icon');

  const call = (cmd, args) => session.asyncScript(
    `const done = arguments[arguments.length - 1];
     window.__host.invoke(arguments[0], arguments[1]).then(
       (v) => done({ resolved: v }), (e) => done({ rejected: e }));`, [cmd, args]);

  check((await session.script('return location.href')) === 'app://localhost/index.html',
        'the start page comes from the launcher\'s own scheme');
  check(await session.script('return Object.isFrozen(window.__host)'), 'the bridge object is frozen');

  const lineup = await call('lineup', {});
  check(Array.isArray(lineup.resolved?.apps) && typeof lineup.resolved?.picked === 'string',
        `lineup answers a lineup (${JSON.stringify(lineup)})`);
  const version = await call('launcher_version', {});
  check(version.resolved === '0.3.6', `launcher_version answers "0.3.6" (${JSON.stringify(version)})`);
  const unknown = await call('Lineup', {});
  check(unknown.rejected === 'Command Lineup not found', `an unknown command is refused (${JSON.stringify(unknown)})`);
  const missing = await call('check_app', {});
  check(missing.rejected === 'command check_app missing required key companion',
        `a missing argument is refused (${JSON.stringify(missing)})`);
  const outside = await call('plugin:window|set_title', { title: 'x' });
  check(outside.rejected === 'Command plugin:window|set_title not allowed',
        `a plugin command outside the grant is refused (${JSON.stringify(outside)})`);
  const listened = await session.asyncScript(
    `const done = arguments[arguments.length - 1];
     window.__host.listen('launcher-status', () => {}).then((u) => done(typeof u), (e) => done(e));`);
  check(listened === 'function', `listen yields an unsubscribe function (${listened})`);
  // The page's own key cannot be guessed from outside the bridge's closure.
  const forged = await session.asyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.kestrix.postMessage(JSON.stringify(
       { id: 1, cmd: 'close_window', args: {}, key: '00' })).then((v) => done({ resolved: v }),
       (e) => done({ rejected: e.message }));`);
  check(forged.rejected !== undefined, `a message without the key is refused (${JSON.stringify(forged)})`);
  const away = await session.script(
    `try { location.href = 'https://example.com/'; } catch (e) {} return true;`);
  await sleep(500);
  check(away && (await session.script('return location.href')) === 'app://localhost/index.html',
        'navigation away from the launcher\'s pages is refused');

  // A press on an element carrying the drag attribute moves the window (GTK moves it itself,
  // there is no window manager); a quick click leaves it where it is.
  await session.script(`const d = document.createElement('div');
    d.setAttribute('data-kestrix-drag-region', '');
    d.style.cssText = 'position:fixed;left:400px;top:200px;width:200px;height:60px;z-index:99999';
    document.body.appendChild(d); return true;`);
  const where = () => {
    const i = x('xwininfo', ['-id', id]);
    return [/Absolute upper-left X:\s+(-?\d+)/.exec(i)[1], /Absolute upper-left Y:\s+(-?\d+)/.exec(i)[1]]
      .map(Number);
  };
  const [x0, y0] = where();
  x('xdotool', ['mousemove', String(x0 + 450), String(y0 + 220), 'click', '1']);
  await sleep(400);
  const [xc, yc] = where();
  check(xc === x0 && yc === y0, 'a quick click on the drag region leaves the window in place');
  x('xdotool', ['mousemove', String(x0 + 450), String(y0 + 220), 'mousedown', '1']);
  await sleep(400);
  for (let step = 1; step <= 10; step++) {
    x('xdotool', ['mousemove', String(x0 + 450 + step * 8), String(y0 + 220 + step * 4)]);
    await sleep(30);
  }
  x('xdotool', ['mouseup', '1']);
  await sleep(400);
  const [x1, y1] = where();
  check(x1 === x0 + 80 && y1 === y0 + 40, `dragging the region moves the window (${x0},${y0} -> ${x1},${y1})`);

  await session.screenshot(join(out, 'window.png'));
  check(existsSync(join(out, 'window.png')), 'a screenshot is written');

  // The window may be gone before the driver hears back from the script.
  await session.script(`setTimeout(() => window.__host.invoke('close_window', {})); return true;`)
    .catch(() => {});
  const end = Date.now() + 20000;
  while (!existsSync(exitFile) && Date.now() < end) await sleep(100);
  const code = existsSync(exitFile) ? readFileSync(exitFile, 'utf8').trim() : 'none';
  check(code === '0', `close_window ends the launcher with 0 (${code})`);
} catch (e) {
  failures.push(String(e));
  console.log(`FAIL ${e}`);
} finally {
  if (session) await session.end();
  driver.process.kill();
  xvfb.process.kill();
}
process.exit(failures.length === 0 ? 0 : 1);
