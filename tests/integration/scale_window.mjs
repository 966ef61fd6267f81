// The launcher in a real window at the desktop's text scales (GDK_DPI_SCALE, as a desktop's
// 125 % and 150 % text ask): the page is laid out in 1060x600 CSS pixels at each, the window
// grows in device pixels with the view's zoom, nothing scrolls, no control covers another and
// the map stays inside the stage. Usage: node scale_window.mjs <launcher built with automation>
// <output folder>
import { createServer } from 'node:net';
import { join } from 'node:path';
import {
  check, failures, finish, install, Launcher, launcherWindow, prepare, startXvfb, until, x,
} from '../e2e/harness.mjs';

const [binary, out] = process.argv.slice(2);

// Every HTTPS request goes to a proxy on loopback that drops it: the checks end at once and the
// installed Skarnet is offered offline, with its LAUNCH button and its links.
const sink = createServer((c) => c.destroy());
await new Promise((resolve) => sink.listen(0, '127.0.0.1', resolve));
const proxy = `http://127.0.0.1:${sink.address().port}`;
Object.assign(process.env, {
  https_proxy: proxy, HTTPS_PROXY: proxy, no_proxy: '127.0.0.1,localhost', NO_PROXY: '127.0.0.1,localhost',
});

// A screen large enough for the window at 150 %.
const xvfb = await startXvfb('1920x1200x24');
process.env.DISPLAY = xvfb.display;

// The page's size and scroll extents, every control's box and the map's, in CSS pixels.
const LAYOUT = `
  const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  const root = document.scrollingElement;
  return {
    inner: [innerWidth, innerHeight],
    scroll: [root.scrollWidth, root.scrollHeight, root.clientWidth, root.clientHeight],
    controls: [...document.querySelectorAll('button, .brakkon-caption span')].map((e) =>
      [(e.className || e.tagName) + ' ' + e.textContent.trim(), box(e)]),
    stage: box(document.querySelector('.stage')),
    map: box(document.querySelector('.brakkon-map')),
  };`;

const overlap = (a, b) => a[0] < b[2] - 0.5 && b[0] < a[2] - 0.5 && a[1] < b[3] - 0.5 && b[1] < a[3] - 0.5;
const inside = (a, b) => a[0] >= b[0] - 0.5 && a[1] >= b[1] - 0.5 && a[2] <= b[2] + 0.5 && a[3] <= b[3] + 0.5;

for (const scale of ['1.5', '1.25']) {
  const dirs = prepare(join(out, `text-scale-${scale}`));
  install(dirs.root, 'companion', '1.5.0', '/bin/true');
  process.env.GDK_DPI_SCALE = scale;
  const launcher = new Launcher(dirs, binary);
  try {
    const session = await launcher.start();
    await session.waitFor('.stage-brakkon button.play-big', 'LAUNCH', 60000);
    // The fonts settle the boxes of everything that holds text.
    await session.asyncScript(`const done = arguments[arguments.length - 1];
      document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`);
    await session.screenshot(join(dirs.out, 'skarnet.png'));
    const id = await until(launcherWindow, 'the launcher window');
    const info = x('xwininfo', ['-id', id]);
    const [w, h] = [/Width: (\d+)/, /Height: (\d+)/].map((re) => Number(re.exec(info)[1]));
    check(w === Math.round(1060 * scale) && h === Math.round(600 * scale),
          `at ${scale} the window is ${Math.round(1060 * scale)}x${Math.round(600 * scale)} device pixels (${w}x${h})`);
    const l = await session.script(LAYOUT);
    check(l.inner[0] === 1060 && l.inner[1] === 600, `at ${scale} the page is laid out in 1060x600 (${l.inner})`);
    check(l.scroll[0] <= l.scroll[2] && l.scroll[1] <= l.scroll[3], `at ${scale} nothing scrolls (${l.scroll})`);
    const page = [0, 0, l.inner[0], l.inner[1]];
    const covered = [];
    l.controls.forEach(([name, b], i) => {
      if (!inside(b, page)) covered.push(`${name} leaves the page`);
      for (const [other, c] of l.controls.slice(i + 1)) if (overlap(b, c)) covered.push(`${name} / ${other}`);
    });
    check(l.controls.length >= 6 && covered.length === 0,
          `at ${scale} no control covers another (${l.controls.length} controls; ${covered.join(', ')})`);
    check(inside(l.map, l.stage), `at ${scale} the map stays inside the stage (${l.map} in ${l.stage})`);
  } catch (e) {
    check(false, `at ${scale}: ${e}`);
  } finally {
    await launcher.stop();
  }
}
delete process.env.GDK_DPI_SCALE;
xvfb.process.kill();
sink.close();
finish();
