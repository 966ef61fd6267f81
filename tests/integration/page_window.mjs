// The page in a real window (Xvfb, WebKitGTK, driven through WebKitWebDriver): a refusal whose
// text comes from an install root that is not UTF-8 reaches the page and shows, and nothing
// reloads or navigates the page once it has loaded.
// Usage: node page_window.mjs <launcher built with automation> <output folder>
import { writeFileSync, chmodSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import {
  Launcher, check, failures, finish, launcherWindow, prepare, startXvfb, until, x,
} from '../e2e/harness.mjs';

const [binary, out] = process.argv.slice(2);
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
