// The launcher in a real window under an Xvfb of its own, driven through WebKitWebDriver: the
// window's size and frame, the page, the bridge's answers and refusals, its key out of reach of
// later scripts, and the exit after close_window. Usage: node shell_window.mjs <launcher built with automation> <output folder>
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  dragWindow, Launcher, launcherWindow, pointerSettles, startXvfb, until, windowAt, x,
} from '../e2e/harness.mjs';

const [binary, out] = process.argv.slice(2);
mkdirSync(out, { recursive: true });

const failures = [];
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
}

// The launcher's files go to a folder of the test's own, never to the user's.
process.env.LOCALAPPDATA = join(out, 'localappdata');
mkdirSync(process.env.LOCALAPPDATA, { recursive: true });

const xvfb = await startXvfb();
process.env.DISPLAY = xvfb.display;
// The launcher's log and exit status are kept in the output folder, its log in plain text.
process.env.NO_COLOR = '1';
const launcher = new Launcher({ out }, binary);
try {
  const session = await launcher.start();
  const id = await until(launcherWindow, 'the launcher window');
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
  // A later script that replaces a built-in the bridge uses, or adds to a prototype, sees no
  // envelope and no key go by, and the calls still answer. Each is undone before the driver
  // reads the outcome, which it serialises with the page's own built-ins.
  const spies = [
    ['JSON.stringify replaced', `const original = JSON.stringify;
      JSON.stringify = function (...a) { seen.push(original(a)); return original.apply(this, a); };
      undo = () => { JSON.stringify = original; };`],
    ["the handler's postMessage replaced", `const handler = window.webkit.messageHandlers.kestrix;
      const original = handler.postMessage;
      handler.postMessage = function (m) { seen.push(String(m)); return original.call(this, m); };
      undo = () => { delete handler.postMessage; if (handler.postMessage !== original) handler.postMessage = original; };`],
    ['a toJSON getter on Object.prototype', `Object.defineProperty(Object.prototype, 'toJSON', {
        configurable: true,
        get() { seen.push(Object.keys(this).join(',') + ' ' + Object.values(this).map(String).join(',')); return undefined; } });
      undo = () => { delete Object.prototype.toJSON; };`],
  ];
  for (const [what, spy] of spies) {
    const outcome = await session.asyncScript(
      `const done = arguments[arguments.length - 1];
       const seen = []; let undo = () => {};
       ${spy}
       window.__host.invoke('launcher_version', { probe: { nested: true } }).then(
         (v) => { undo(); done({ answer: v, seen }); }, (e) => { undo(); done({ refused: String(e), seen }); });`);
    const leaked = (outcome.seen ?? []).filter((t) => /[0-9a-f]{64}/.test(t) || /\bkey\b/.test(t));
    check(outcome.answer === '0.3.6' && leaked.length === 0,
          `with ${what} the call answers and the key is never seen (${JSON.stringify(outcome)})`);
  }

  // A message past a mebibyte is refused before it is read, and the window answers on.
  const oversized = await session.asyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.kestrix.postMessage('{"pad":"' + 'x'.repeat(2 * 1024 * 1024) + '"}')
       .then((v) => done({ resolved: v }), (e) => done({ rejected: JSON.parse(e.message) }));`);
  check(oversized.rejected === 'the bridge refused a message that is too large',
        `an oversized message is refused as too large (${JSON.stringify(oversized)})`);
  check(launcher.lines('WARN kestrix::shell: the bridge refused a message that is too large').length === 1,
        'the log says an oversized message was refused');
  check((await call('launcher_version', {})).resolved === '0.3.6', 'the window answers after the oversized message');

  const refused = () => launcher.lines("WARN kestrix::shell: navigation away from the launcher's pages was refused").length;
  check(refused() === 0, 'no navigation was refused before one was tried');
  await session.script(`try { location.href = 'https://example.com/'; } catch (e) {} return true;`);
  await until(() => refused() > 0, 'the launcher to log the refused navigation');
  check((await session.script('return location.href')) === 'app://localhost/index.html',
        'navigation away from the launcher\'s pages is refused');

  // A press on an element carrying the drag attribute moves the window (GTK moves it itself,
  // there is no window manager); a quick click leaves it where it is, also when the pointer
  // moves on afterwards.
  await session.script(`const d = document.createElement('div');
    d.setAttribute('data-kestrix-drag-region', '');
    d.style.cssText = 'position:fixed;left:400px;top:200px;width:200px;height:60px;z-index:99999';
    d.addEventListener('mousedown', () => { window.__pressed = (window.__pressed ?? 0) + 1; });
    document.body.appendChild(d); return true;`);
  const [x0, y0] = windowAt(id);
  x('xdotool', ['mousemove', String(x0 + 450), String(y0 + 220), 'click', '1']);
  await until(() => session.script('return window.__pressed === 1'), 'the page to see the press');
  // Answered after the drag message the press sent, which the shell has then handled.
  check((await call('launcher_version', {})).resolved === '0.3.6', 'the page still answers after the click');
  await pointerSettles(session, id, [x0 + 300, y0 + 150]);
  const [xc, yc] = windowAt(id);
  check(xc === x0 && yc === y0, `a quick click on the drag region leaves the window in place (${xc - x0}, ${yc - y0})`);
  const [x1, y1] = await dragWindow(session, id, [x0 + 450, y0 + 220], [80, 40]);
  check(x1 === x0 + 80 && y1 === y0 + 40, `dragging the region moves the window (${x0},${y0} -> ${x1},${y1})`);

  await session.screenshot(join(out, 'window.png'));
  check(existsSync(join(out, 'window.png')), 'a screenshot is written');

  // The window may be gone before the driver hears back from the script.
  await session.script(`setTimeout(() => window.__host.invoke('close_window', {})); return true;`)
    .catch(() => {});
  const code = await until(() => launcher.exitCode(), 'the launcher to end').catch(() => 'none');
  check(code === '0', `close_window ends the launcher with 0 (${code})`);
} catch (e) {
  failures.push(String(e));
  console.log(`FAIL ${e}`);
} finally {
  await launcher.stop();
  xvfb.process.kill();
}
process.exit(failures.length === 0 ? 0 : 1);
