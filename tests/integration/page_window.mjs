// The page in a real window (Xvfb, WebKitGTK, driven through WebKitWebDriver): a refusal whose
// text comes from an install root that is not UTF-8 reaches the page and shows, nothing reloads
// or navigates the page once it has loaded, a move to a fragment of it goes through without a
// refusal while a frame inside it cannot load it, and an address another program drops on the
// window is not taken.
// Usage: node page_window.mjs <launcher built with automation> <output folder> <drop source>
import { spawn } from 'node:child_process';
import { writeFileSync, chmodSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import {
  Launcher, check, failures, finish, launcherWindow, prepare, startXvfb, until, x,
} from '../e2e/harness.mjs';

const [binary, out, dropSource] = process.argv.slice(2);
const dirs = prepare(out);

// An install root named in Latin-1, "café" with é as the one byte 0xE9, holding a current.txt
// that cannot be read as a file.
const root = Buffer.concat([Buffer.from(join(out, 'caf')), Buffer.from([0xe9])]);
mkdirSync(Buffer.concat([root, Buffer.from('/Skarnet/current.txt')]), { recursive: true });
const shownRoot = `${join(out, 'caf')}\u{FFFD}`;

// Every HTTPS request goes to a proxy on loopback that drops the connection: the launcher's own
// check fails at once and the page goes on to the lineup, with no traffic leaving the machine.
// Loopback itself stays direct, for WebKit's own connection to the driver.
const sink = createServer((c) => c.destroy());
await new Promise((resolve) => sink.listen(0, '127.0.0.1', resolve));
const proxy = `http://127.0.0.1:${sink.address().port}`;

// Node cannot put a byte that is not UTF-8 into the environment: a small script does.
const start = join(out, 'latin1-root.sh');
writeFileSync(start, `#!/bin/sh
LOCALAPPDATA=$(printf '%s/caf\\351' "${out}")
export LOCALAPPDATA
export https_proxy="${proxy}" HTTPS_PROXY="${proxy}" no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
exec "${binary}" "$@"
`);
chmodSync(start, 0o755);

const xvfb = await startXvfb();
process.env.DISPLAY = xvfb.display;
const launcher = new Launcher(dirs, start);

// Mapped menus that GTK pops up (a context menu is an override-redirect window of that type).
function shownMenus() {
  const ids = x('xwininfo', ['-root', '-children']).split('\n')
    .map((l) => /^\s+(0x[0-9a-f]+)/.exec(l)?.[1]).filter(Boolean);
  return ids.filter((id) => {
    try {
      return /_NET_WM_WINDOW_TYPE_POPUP_MENU/.test(x('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'])) &&
             /Map State: IsViewable/.test(x('xwininfo', ['-id', id]));
    } catch { return false; }
  });
}

try {
  const s = await launcher.start();

  // The lineup's refusal, with the root's byte shown as U+FFFD, is what the page shows.
  const wall = await s.waitFor('div.pill p.bad', 'The launcher hit a wall');
  check(Boolean(wall), 'the page shows that the launcher hit a wall');
  const why = await s.text(await s.find('div.pill p.quiet'));
  const expected = `install failed: cannot read ${shownRoot}/Skarnet/current.txt: Is a directory`;
  check(why === expected, `the page shows the refusal (${JSON.stringify(why)})`);

  await s.script(`window.__stays = 'yes'; window.__menus = 0;
    addEventListener('contextmenu', () => { window.__menus += 1; }); return true;`);

  // The context menu offers nothing that would navigate: with nothing selected there is none.
  const id = launcherWindow();
  const info = x('xwininfo', ['-id', id]);
  const [wx, wy] = [/Absolute upper-left X:\s+(-?\d+)/, /Absolute upper-left Y:\s+(-?\d+)/]
    .map((re) => Number(re.exec(info)[1]));
  x('xdotool', ['mousemove', String(wx + 700), String(wy + 300), 'click', '3']);
  // The page hears of the click before the shell is asked for the menu: once it has, the
  // answer to this script comes after the menu would have been shown.
  await until(async () => (await s.script('return window.__menus')) >= 1, 'the right click to reach the page');
  const menus = shownMenus();
  check(menus.length === 0, `a right click shows no menu (${menus.length} shown)`);
  if (menus.length > 0) x('xdotool', ['key', 'Escape']);

  // Nothing loads the page again: a reload from the page, from history or by address is
  // refused by the shell, which says so once for each.
  const refusals = () => launcher.lines("a second load of the launcher's page was refused").length;
  const ways = [
    ['a reload from the page', 'location.reload()'],
    ['a reload through history', 'history.go(0)'],
    ['a load of the start page by address', "location.assign('/index.html')"],
    ['a load of another page of its own', "location.href = '/fonts/'"],
  ];
  for (const [what, source] of ways) {
    const before = refusals();
    await s.script(`setTimeout(() => { ${source}; }); return true;`);
    await until(() => refusals() > before, `the refusal of ${what}`).catch((e) => check(false, String(e)));
    const kept = await s.script('return [window.__stays, location.href]');
    check(kept[0] === 'yes' && kept[1] === 'app://localhost/index.html', `${what} leaves the page as it is (${kept})`);
  }

  // A move to a fragment stays within the loaded page: it goes through, and nothing says it
  // was refused. A refusal would be logged before the address changes.
  await s.script(`window.__hashes = 0; addEventListener('hashchange', () => { window.__hashes += 1; });
    return true;`);
  const fragments = [
    ['a fragment set by script', "location.hash = '#x'", 'app://localhost/index.html#x'],
    ['a fragment by address', "location.assign('/index.html#y')", 'app://localhost/index.html#y'],
    ['an empty fragment', "location.hash = ''", 'app://localhost/index.html#'],
  ];
  for (const [what, source, href] of fragments) {
    const before = refusals();
    const hashes = await s.script('return window.__hashes');
    await s.script(`setTimeout(() => { ${source}; }); return true;`);
    const moved = await until(async () => (await s.script('return [location.href, window.__hashes]'))[0] === href,
                              `${what} to go through`).then(() => true, () => false);
    check(moved && await s.script('return window.__hashes') === hashes + 1 && await s.script('return window.__stays') === 'yes',
          `${what} moves within the page`);
    check(refusals() === before, `${what} is not logged as a refused load (${refusals() - before} lines)`);
  }
  // A frame inside the page asks for a fragment of it: the navigation looks like a move within
  // the page, but its document would be the page loaded a second time, in that frame.
  {
    const before = refusals();
    await s.script(`const f = document.createElement('iframe'); f.id = '__frame';
      f.src = 'app://localhost/index.html#f'; document.body.appendChild(f); return true;`);
    await until(() => refusals() > before, 'the refusal of the page in a frame inside it')
      .catch((e) => check(false, String(e)));
    const inner = await s.script(`const f = document.getElementById('__frame');
      let href; try { href = f.contentWindow.location.href; } catch (e) { href = String(e); }
      const scripts = f.contentDocument ? f.contentDocument.querySelectorAll('script').length : -1;
      f.remove(); return [href, scripts, location.href];`);
    check(inner[0] !== 'app://localhost/index.html#f' && inner[1] === 0 && inner[2] === 'app://localhost/index.html#',
          `the page does not load inside a frame of its own (${inner})`);
  }
  // From a fragment, a reload is still a second load.
  const before = refusals();
  await s.script('setTimeout(() => { location.reload(); }); return true;');
  await until(() => refusals() > before, 'the refusal of a reload from a fragment').catch((e) => check(false, String(e)));
  const kept = await s.script('return [window.__stays, location.href]');
  check(kept[0] === 'yes' && kept[1] === 'app://localhost/index.html#', `a reload from a fragment leaves the page as it is (${kept})`);
  // The fragment is left as the page was first loaded, for the checks that follow.
  await s.script("history.replaceState(null, '', '/index.html'); return true;");

  // Another program drops a javascript: address on the window: the view takes no drop, so the
  // script neither runs nor reaches the bridge, and the page stays.
  const [dx, dy] = [wx + 500, wy + 300];
  const script = "javascript:window.__host.invoke('launcher_version',{}).then((v)=>{window.__dropped=v;});" +
                 "document.body.innerHTML='dropped';void 0";
  const source = spawn(dropSource, [String(dx), String(dy), script], { stdio: ['ignore', 'pipe', 'inherit'] });
  let said = '';
  source.stdout.on('data', (chunk) => { said += chunk; });
  const ended = await until(() => source.exitCode !== null || source.signalCode !== null,
                            'the drag to end').then(() => true, () => false);
  if (!ended) source.kill();
  const outcome = said.trim();
  check(outcome === 'refused' || outcome === 'no drop target', `the window takes no drop (${JSON.stringify(outcome)})`);
  const after = await s.script(`return [window.__stays, window.__dropped ?? null, location.href,
    document.querySelector('div.pill p.quiet') !== null]`);
  check(after[0] === 'yes' && after[1] === null && after[2] === 'app://localhost/index.html' && after[3],
        `a dropped javascript: address does not run and the page stays (${after})`);

  const version = await s.asyncScript(`const done = arguments[arguments.length - 1];
    window.__host.invoke('launcher_version', {}).then(done, (e) => done('refused: ' + e));`);
  check(version === '0.3.6', `the page's calls still work (${version})`);
  await s.screenshot(join(out, 'window.png'));
} catch (e) {
  failures.push(String(e));
  console.log(`FAIL ${e}`);
} finally {
  await launcher.stop();
  xvfb.process.kill();
  sink.close();
}
finish();
