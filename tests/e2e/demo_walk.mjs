// Walks the road a newcomer would take in the demo, with no one at the keyboard: the library
// appears, INSTALL downloads and verifies the first companion, LAUNCH starts it and the launcher
// watches its first run, then closes. A screenshot of each step goes to the output folder.
//   node demo_walk.mjs <launcher binary> <output folder>
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { Session, startDriver } from './webdriver.mjs';

const [binary, out] = process.argv.slice(2);
const step = (text) => console.log(`demo: ${text}`);
const screen = (name) => execFileSync('import', ['-window', 'root', `${out}/${name}`]);

const driver = await startDriver(4444 + Math.floor(Math.random() * 1000));
let session;
try {
  session = await Session.start(driver, binary);
  await session.waitFor('button.entry', 'Skarnet');
  await session.waitFor('button.play-big', 'INSTALL');
  await session.screenshot(`${out}/01-library.png`);
  step('the library lists both companions; nothing is installed yet');

  await session.click(await session.find('button.play-big'));
  step('INSTALL pressed: downloading, verifying, installing');
  try {
    await session.waitFor('.pill-wide', null, 5000);
    await session.screenshot(`${out}/02-installing.png`);
  } catch { /* a small payload can finish before the bar is caught */ }
  await session.waitFor('button.play-big', 'LAUNCH', 60000);
  await session.screenshot(`${out}/03-installed.png`);
  step(`installed: ${await session.text(await session.find('.action-row .quiet'))}`);

  await session.click(await session.find('button.play-big'));
  step('LAUNCH pressed: the companion starts and the launcher watches its first run');
  await sleep(3000);
  screen('04-companion-running.png');
  // The launcher closes its window once the hold has passed, which ends the session.
  const end = Date.now() + 40000;
  while (Date.now() < end) {
    try { await session.script('return 1'); } catch { break; }
    await sleep(500);
  }
  step('the first run passed; the launcher closed its window');
} finally {
  if (session) await session.end();
  driver.process.kill();
}

const requests = readFileSync(`${out}/requests.jsonl`, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
const notes = requests.filter((r) => r.path === '/api/telemetry/launcher').map((r) => JSON.parse(r.body).notes[0].event);
for (const n of notes) step(`usage note received: ${JSON.stringify(n)}`);
if (!notes.some((n) => n.name === 'first_run' && n.props.outcome.kind === 'passed')) {
  console.error('demo: no first_run note with outcome passed reached the companion server');
  process.exit(1);
}
step(`done; screenshots in ${out}`);
