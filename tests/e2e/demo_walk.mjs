// Walks the road a newcomer would take in the demo, with no one at the keyboard: the library
// appears, INSTALL downloads and verifies the first companion, LAUNCH starts it and the launcher
// watches its first run, then closes. A screenshot of each step goes to the output folder, the
// launcher's log to launcher.log there.
//   node demo_walk.mjs <launcher binary> <output folder>
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Launcher, until, x } from './harness.mjs';

const [binary, out] = process.argv.slice(2);
const step = (text) => console.log(`demo: ${text}`);
const rootShot = (name) => x('import', ['-window', 'root', join(out, name)]);
const hasWindow = (title) => x('xwininfo', ['-root', '-tree']).includes(`"${title}"`);

const launcher = new Launcher({ out }, binary);
let ok = false;
try {
  const session = await launcher.start();
  await session.waitFor('button.entry', 'Skarnet', 60000);
  await session.waitFor('button.play-big', 'INSTALL', 60000);
  await session.screenshot(join(out, '01-library.png'));
  step('the library lists both companions; nothing is installed yet');

  // The progress pill is caught by the page itself, so a fast download is not missed.
  await session.script(`new MutationObserver((_, watcher) => {
      if (document.querySelector('.pill-wide')) { window.__sawProgress = true; watcher.disconnect(); }
    }).observe(document.body, { subtree: true, childList: true }); return true;`);
  await session.click(await session.find('button.play-big'));
  step('INSTALL pressed: downloading, verifying, installing');
  try {
    await session.waitFor('.pill-wide', null, 5000);
    await session.screenshot(join(out, '02-installing.png'));
  } catch { /* the download finished before the bar could be photographed */ }
  await session.waitFor('button.play-big', 'LAUNCH', 120000);
  step(`progress shown: ${(await session.script('return window.__sawProgress === true')) ? 'yes' : 'no'}`);
  await session.screenshot(join(out, '03-installed.png'));
  step(`installed: ${await session.text(await session.find('.action-row .quiet'))}`);

  await session.clickHiding(await session.find('button.play-big'));
  step('LAUNCH pressed: the companion starts and the launcher watches its first run (12 s)');
  await until(() => hasWindow('Skarnet 1.5.0'), 'the companion\'s window', 60000);
  rootShot('04-companion-running.png');
  // The launcher closes its window once the hold has passed, which ends the process.
  await until(() => launcher.exitCode() !== null, 'the launcher to close', 90000);
  rootShot('05-after-the-hold.png');
  step(`the first run passed; the launcher closed its window (exit code ${launcher.exitCode()})`);
  ok = launcher.exitCode() === '0';
} catch (e) {
  console.error(`demo: ${e.message}`);
} finally {
  await launcher.stop();
}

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
