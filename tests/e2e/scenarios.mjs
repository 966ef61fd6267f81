// The road of one request as a user meets it, one scenario per run, each in a fresh install root
// against its own world file, checked on disk, on the servers' request log and in the launcher's
// log. Usage: node scenarios.mjs <scenario> <output folder>
import { spawn } from 'node:child_process';
import {
  appendFileSync, copyFileSync, existsSync, openSync, readFileSync, statSync, writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import {
  appFolder, check, companion, dragWindow, endCompanions, entryStates, expectedNote, finish, install,
  Launcher, launcherWindow, pointerSettles, prepare, processesOf, readPointer, startOnFreePort,
  startXvfb, until, UUID_V4, windowAt, windowMapped, World,
} from './harness.mjs';

const [name, out] = process.argv.slice(2);
const dirs = prepare(out);
const VERSION = process.env.E2E_VERSION;
const xvfb = await startXvfb();
process.env.DISPLAY = xvfb.display;
const world = new World(dirs);
const launcher = new Launcher(dirs);
const cleanups = [];

// A payload file made from a demo companion; padding makes it large enough to arrive in many
// chunks and different from the installed copy, so the landed bytes say which one it is.
function payload(file, source, padBytes = 0) {
  const path = join(dirs.payloads, file);
  copyFileSync(source, path);
  if (padBytes > 0) appendFileSync(path, Buffer.alloc(padBytes, file));
  return path;
}

// Every world publishes the launcher at its own version unless a scenario says otherwise.
function published(apps) {
  const self = join(dirs.payloads, 'launcher-current');
  writeFileSync(self, 'the running release\n');
  return { sharing: true, apps: { launcher: { version: VERSION, payload: self }, ...apps } };
}

function bothCompanions(skarnet = 'Skarnet-healthy') {
  return published({
    companion: { version: '1.5.0', payload: payload('Skarnet-1.5.0', companion(skarnet), 1 << 20) },
    orlune: { version: '2.1.0', payload: payload('Orlune-2.1.0', companion('Orlune-healthy')) },
  });
}

const manifestsFor = (app) => world.requests().filter((r) => r.path === '/api/release/manifest' && r.params.app === app);
const downloads = () => world.requests().filter((r) => r.path.startsWith('/artifacts/'));
const errorLines = () => launcher.log().split('\n').filter((l) => / ERROR /.test(l));
const exe = (app, version) => join(appFolder(dirs.root, app), 'versions', version,
                                   app === 'companion' ? 'Skarnet.exe' : 'orlune.exe');
const clientId = () => readFileSync(join(dirs.root, 'Skarnet', 'client.txt'), 'utf8').trim();
const sameBytes = (a, b) => existsSync(a) && existsSync(b) && readFileSync(a).equals(readFileSync(b));

// Skarnet 1.4.0 installed and 1.5.0 (built from `skarnet`) published: the launcher updates it
// without a click.
async function startUpdated(skarnet = 'Skarnet-healthy') {
  install(dirs.root, 'companion', '1.4.0', companion('Skarnet-healthy'));
  world.write(bothCompanions(skarnet));
  await world.start();
  const s = await launcher.start();
  await waitEntry(s, 'Skarnet', 'v1.5.0');
  return s;
}

// Publishes `installer` as the launcher's release 9.0.0 beside `apps`, and runs a launcher
// behind it outside any session, as the hand-over restarts it; resolves with how it ended.
async function runBehind(installer, apps) {
  world.write({ ...apps, apps: { ...apps.apps, launcher: { version: '9.0.0', payload: installer } } });
  await world.start();
  const log = openSync(launcher.logFile, 'a');
  const first = spawn(process.env.E2E_LAUNCHER, [], { stdio: ['ignore', log, log] });
  return new Promise((resolve) => first.on('exit', (c, sig) => resolve(sig ?? c)));
}

// The launchers that the hand-over started again. Every one still running when the scenario
// ends is ended with it, also one started later.
async function restartedLauncher() {
  const running = () => ours(processesOf(process.env.E2E_LAUNCHER));
  const restarted = await until(() => {
    const found = running();
    return found.length > 0 ? found : null;
  }, 'the launcher to start again');
  cleanups.push(() => running().forEach((pid) => { try { process.kill(pid); } catch { /* gone */ } }));
  return restarted;
}

async function waitEntry(session, lane, state, timeoutMs = 60000) {
  await until(async () => (await entryStates(session))[lane] === state,
              `${lane}'s entry to read "${state}"`, timeoutMs);
  check(true, `${lane}'s entry reads "${state}"`);
}

async function select(session, lane) {
  for (const e of await session.findAll('button.entry')) {
    if ((await session.text(await session.child(e, 'span.entry-name'))) === lane) return session.click(e);
  }
  throw new Error(`no entry for ${lane}`);
}

async function actionRow(session) {
  const button = await session.find('button.play-big');
  return { button, caption: await session.text(button),
           note: await session.text(await session.find('.action-row .quiet')) };
}

// The note the companion's server received, compared byte for byte with the body built from the
// install id on disk and the run id the note carries.
function checkNote(body, event, what) {
  check(body !== undefined, `${what}: a note reached the companion's server`);
  if (body === undefined) return;
  const expected = expectedNote(body, clientId(), event);
  check(body === expected, body === expected ? `${what}: the note is byte for byte ${expected}`
                                             : `${what}: the note is ${body}, not ${expected}`);
  check(UUID_V4.test(JSON.parse(body).sender.run), `${what}: the note's run is a version-4 UUID`);
}

function checkSharingAsked() {
  const asked = world.requests().filter((r) => r.path === '/api/telemetry/install');
  check(asked.length > 0 && asked.every((r) => r.params.client === clientId()),
        'sharing is asked with the install id of client.txt before the note');
}

const scenarios = {
  async first_start() {
    world.write(bothCompanions());
    await world.start();
    const s = await launcher.start();
    await waitEntry(s, 'Skarnet', 'not installed');
    await waitEntry(s, 'Orlune', 'not installed');
    for (const lane of ['Skarnet', 'Orlune']) {
      await select(s, lane);
      await s.waitFor('button.play-big', 'INSTALL');
      const row = await actionRow(s);
      check(row.caption === 'INSTALL' && row.note === 'not installed yet',
            `${lane} offers INSTALL, "not installed yet" (${row.caption}, ${row.note})`);
      await s.screenshot(join(out, `${lane}.png`));
    }
    for (const app of ['launcher', 'companion', 'orlune']) {
      const asked = manifestsFor(app);
      check(asked.length === 1 && asked[0].params.channel === 'stable' && asked[0].params.os === 'linux',
            `the release server was asked once about ${app} on the stable channel (${JSON.stringify(asked)})`);
    }
    check(downloads().length === 0, 'nothing is downloaded before a click');
    check(world.notes().length === 0, 'no note is sent');
    for (const app of ['companion', 'orlune']) {
      check(readPointer(dirs.root, app, 'current.txt') === null &&
            !existsSync(join(appFolder(dirs.root, app), 'versions')), `nothing of ${app} is on disk`);
    }
    check(errorLines().length === 0, `the launcher logged no error (${errorLines()})`);
  },

  async update_without_click() {
    const s = await startUpdated();
    const row = await actionRow(s);
    check(row.caption === 'LAUNCH' && row.note === 'v1.5.0, up to date',
          `Skarnet offers LAUNCH of the update without a click (${row.caption}, ${row.note})`);
    await s.screenshot(join(out, 'updated.png'));
    check(readPointer(dirs.root, 'companion', 'current.txt') === '1.5.0\n', 'current.txt names 1.5.0');
    check(readPointer(dirs.root, 'companion', 'previous.txt') === '1.4.0\n', 'previous.txt names 1.4.0');
    check(sameBytes(exe('companion', '1.5.0'), join(dirs.payloads, 'Skarnet-1.5.0')),
          'the published payload landed byte for byte in versions/1.5.0');
    check((statSync(exe('companion', '1.5.0')).mode & 0o111) !== 0, 'the landed executable can start');
    check(existsSync(exe('companion', '1.4.0')), 'the old version folder stays');
    const got = downloads();
    check(got.length === 1 && got[0].path === '/artifacts/companion/1.5.0' && got[0].status === 200,
          `the payload was fetched once (${JSON.stringify(got.map((r) => r.path))})`);
    checkSharingAsked();
    const notes = world.notes();
    check(notes.length === 1, `exactly one note was sent (${notes.length})`);
    checkNote(notes[0], '{"name":"update_installed","props":{"from":"1.4.0","to":"1.5.0"}}',
              'update_installed');
    check(launcher.lines("INFO kestrix::report: the companion's server kept the launcher's note", 'companion').length === 1,
          'the launcher logged that the note was kept');
    check(errorLines().length === 0, `the launcher logged no error (${errorLines()})`);
  },

  async install_click() {
    world.write(published({
      companion: { version: '1.5.0', payload: payload('Skarnet-1.5.0', companion('Skarnet-healthy'), 24 << 20) },
    }));
    await world.start();
    const s = await launcher.start();
    await waitEntry(s, 'Skarnet', 'not installed');
    await s.waitFor('button.play-big', 'INSTALL');
    // Everything the page hears and shows from the click on, without racing a fast download.
    await s.asyncScript(`const done = arguments[arguments.length - 1];
      const seen = window.__seen = { progress: [], status: [], entry: [], pill: [] };
      new MutationObserver(() => {
        const pill = document.querySelector('.pill-wide p.ready');
        if (pill) seen.pill.push(pill.textContent);
        for (const e of document.querySelectorAll('span.entry-state')) seen.entry.push(e.textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      Promise.all([
        window.__host.listen('launcher-progress', (e) => seen.progress.push(e.payload)),
        window.__host.listen('launcher-status', (e) => seen.status.push(e.payload)),
      ]).then(() => done(true), (e) => done(String(e)));`);
    await s.click((await actionRow(s)).button);
    await waitEntry(s, 'Skarnet', 'v1.5.0', 120000);
    await s.screenshot(join(out, 'installed.png'));
    const row = await actionRow(s);
    check(row.caption === 'LAUNCH' && row.note === 'v1.5.0, up to date', `ready: LAUNCH v1.5.0 (${row.note})`);
    const seen = await s.script('return window.__seen');
    const size = statSync(join(dirs.payloads, 'Skarnet-1.5.0')).size;
    const progress = seen.progress.filter((p) => p.app === 'companion');
    check(progress.length > 2 && progress[0].got === 0 && progress.every((p) => p.total === size) &&
          progress.at(-1).got === size && progress.every((p, i) => i === 0 || p.got >= progress[i - 1].got),
          `progress grows from 0 to ${size} in ${progress.length} events`);
    const phases = seen.status.filter((e) => e.app === 'companion').map((e) => e.step.phase);
    check(JSON.stringify(phases) === '["verifying","installing"]', `verifying, then installing (${phases})`);
    check(seen.pill.length > 0, `the progress pill was shown (${seen.pill.slice(0, 3)})`);
    const percents = seen.entry.filter((t) => /^installing, \d+%$/.test(t));
    check(percents.length > 0, `the entry showed "installing, N%" (${[...new Set(percents)].slice(0, 5)})`);
    check(readPointer(dirs.root, 'companion', 'current.txt') === '1.5.0\n', 'current.txt names 1.5.0');
    check(readPointer(dirs.root, 'companion', 'previous.txt') === null, 'a first install writes no previous.txt');
    check(sameBytes(exe('companion', '1.5.0'), join(dirs.payloads, 'Skarnet-1.5.0')), 'the payload landed byte for byte');
    check(world.notes().length === 0, 'a first install sends no note');
    check(errorLines().length === 0, `the launcher logged no error (${errorLines()})`);
  },

  async launch_passes() {
    const s = await startUpdated();
    const id = launcherWindow();
    const clicked = Date.now();
    await s.clickHiding((await actionRow(s)).button);
    await until(() => launcher.lines('Skarnet 1.5.0 started (channel stable)').length > 0,
                'the fresh version to start');
    check(true, 'the fresh version started with --version 1.5.0 and the stable channel');
    await until(() => !windowMapped(id), 'the window to hide during the hold');
    check(true, 'the window is hidden while the first run is watched');
    const body = await until(() => world.notes().find((n) => n.includes('first_run')), 'the first_run note', 60000);
    const held = Date.now() - clicked;
    check(held >= 12000, `the note came after the whole 12-second hold (${held} ms after the click)`);
    checkNote(body, '{"name":"first_run","props":{"version":"1.5.0","outcome":{"kind":"passed"}}}', 'first_run');
    await until(() => launcher.exitCode() !== null, 'the launcher to end after closing its window');
    check(launcher.exitCode() === '0', `the window closed and the launcher ended with 0 (${launcher.exitCode()})`);
    check(processesOf(exe('companion', '1.5.0')).length === 1, 'the fresh version is still running');
    check(readFileSync(join(dirs.root, 'Corvane', 'Launcher', 'picked.txt'), 'utf8') === 'companion\n',
          'picked.txt names the companion');
    check(readPointer(dirs.root, 'companion', 'current.txt') === '1.5.0\n', 'current.txt still names 1.5.0');
    check(launcher.lines("the companion's server kept the launcher's note").length === 2,
          'both notes were kept by the companion\'s server');
    check(errorLines().length === 0, `the launcher logged no error (${errorLines()})`);
  },

  async launch_rolls_back() {
    const s = await startUpdated('Skarnet-faulty');
    const id = launcherWindow();
    await s.clickHiding((await actionRow(s)).button);
    const text = 'the new version failed its first run; Skarnet 1.4.0 was restored and is running';
    await s.waitFor('p.done', text, 60000);
    check(true, `the restored pill reads "${text}"`);
    const quiet = await s.text(await s.find('.pill p.quiet'));
    check(quiet === 'You can close this window.', `"You can close this window." (${quiet})`);
    await waitEntry(s, 'Skarnet', 'restored');
    await s.screenshot(join(out, 'restored.png'));
    check(windowMapped(id), 'the window is shown again');
    check(readPointer(dirs.root, 'companion', 'current.txt') === '1.4.0\n', 'current.txt names 1.4.0 again');
    check(readPointer(dirs.root, 'companion', 'previous.txt') === '1.4.0\n', 'previous.txt stays on 1.4.0');
    checkNote(world.notes().find((n) => n.includes('first_run')),
              '{"name":"first_run","props":{"version":"1.5.0","outcome":{"kind":"failed","exit_code":1}}}',
              'first_run');
    check(launcher.lines('ERROR kestrix::commands: fresh version died inside the health hold', 'exit code: 1').length === 1,
          'the launcher logged the death with "exit code: 1"');
    const log = launcher.log();
    const fresh = log.indexOf('Skarnet 1.5.0 started'), restored = log.indexOf('Skarnet 1.4.0 started');
    check(fresh >= 0 && restored > fresh, 'the restored version was started after the fresh one');
    check(processesOf(exe('companion', '1.4.0')).length === 1, 'the restored version is running');
    check(processesOf(exe('companion', '1.5.0')).length === 0, 'the fresh version is not running');
    check(launcher.exitCode() === null, 'the launcher stays open');
  },

  async offline_launch() {
    install(dirs.root, 'companion', '1.4.0', companion('Skarnet-healthy'));
    // No world is started: nothing listens on the release server's port.
    const s = await launcher.start();
    await waitEntry(s, 'Skarnet', 'v1.4.0, offline');
    const row = await actionRow(s);
    check(row.caption === 'LAUNCH' && row.note === 'v1.4.0, offline: the update address did not answer',
          `offline launch offered (${row.caption}, ${row.note})`);
    await waitEntry(s, 'Orlune', 'needs a look');
    await s.screenshot(join(out, 'offline.png'));
    check(launcher.lines('WARN kestrix::commands: manifest unreachable; offering the held version', 'companion', '1.4.0').length === 1,
          'the launcher warned that it offers the held version');
    check(launcher.lines('the launcher could not ask what it should be, so it stays as it is').length === 1,
          'the launcher stays as it is without its release server');
    await s.clickHiding(row.button);
    await until(() => launcher.lines('Skarnet 1.4.0 started (channel stable)').length > 0, 'the held version to start');
    check(true, 'the held version started');
    await until(() => launcher.exitCode() !== null, 'the launcher to end');
    check(launcher.exitCode() === '0', `the launcher closed its window and ended with 0 (${launcher.exitCode()})`);
    check(readPointer(dirs.root, 'companion', 'current.txt') === '1.4.0\n', 'current.txt is unchanged');
  },

  async self_update() {
    // The installer records how it was called and publishes the launcher as current, as a real
    // install of the newer release would leave the world.
    const after = join(out, 'world-after.json');
    const args = join(out, 'installer.args');
    const installer = join(dirs.payloads, 'installer');
    writeFileSync(installer, `#!/bin/sh\nprintf '%s\\n' "$@" > "${args}"\ncp "${after}" "${world.file}"\n`);
    const current = bothCompanions();
    writeFileSync(after, JSON.stringify(current));
    const code = await runBehind(installer, current);
    check(code === 0, `the launcher behind its release ended with 0 (${code})`);
    check(launcher.lines("INFO kestrix::commands: the launcher's installer is running; this one is standing down", '9.0.0').length === 1,
          'the launcher logged the hand-over to 9.0.0');
    check(sameBytes(join(dirs.temp, 'corvane-launcher-setup.exe'), installer),
          'the verified installer was written to the user\'s own temporary folder');
    await until(() => existsSync(args), 'the hand-over to run the installer');
    check(readFileSync(args, 'utf8') === '/S\n', `the installer ran with "/S" alone (${readFileSync(args, 'utf8')})`);
    const restarted = await restartedLauncher();
    check(restarted.length === 1, 'the hand-over started the launcher again');
    await until(() => manifestsFor('companion').length > 0, 'the restarted launcher to list the companions');
    const order = world.requests().map((r) => (r.path.startsWith('/artifacts/') ? 'download' : r.params.app));
    check(order.indexOf('launcher', order.indexOf('download')) > 0,
          `the restarted launcher asked about itself again (${order})`);
    check(downloads().length === 1 && downloads()[0].path === '/artifacts/launcher/9.0.0',
          'the installer was downloaded once and the restarted launcher found itself current');
    await until(() => launcherWindow(), 'the restarted launcher\'s window');
    check(true, 'the restarted launcher opened its window');
  },

  async self_update_installer_fails() {
    // The installer fails, so the restarted launcher is still behind the same release. Handing
    // over again would restart it without end; it stays and goes on to the companions.
    // From its second run on it publishes the launcher as current, so that a launcher that
    // does hand over again ends its loop there.
    const runs = join(out, 'installer.runs');
    const after = join(out, 'world-after.json');
    const installer = join(dirs.payloads, 'installer');
    writeFileSync(installer, `#!/bin/sh\necho ran >> "${runs}"\n` +
      `[ "$(wc -l < "${runs}")" -lt 2 ] || cp "${after}" "${world.file}"\nexit 1\n`);
    const current = bothCompanions();
    writeFileSync(after, JSON.stringify(current));
    const code = await runBehind(installer, current);
    check(code === 0, `the launcher behind its release ended with 0 (${code})`);
    const restarted = await restartedLauncher();
    check(restarted.length === 1, 'the hand-over started the launcher again');
    await until(() => launcher.lines('WARN kestrix::commands: the last hand-over to this release did not take, so this launcher stays',
                                     '9.0.0').length > 0, 'the restarted launcher to refuse a second hand-over');
    await until(() => manifestsFor('companion').length > 0, 'the restarted launcher to list the companions');
    check(readFileSync(runs, 'utf8') === 'ran\n', 'the installer ran once');
    check(launcher.lines("the launcher's installer is running; this one is standing down").length === 1,
          'there was one hand-over');
    check(downloads().length === 2, 'the restarted launcher verified the installer again before it compared it');
    await until(() => launcherWindow(), 'the restarted launcher\'s window');
    check(ours(processesOf(process.env.E2E_LAUNCHER)).length === 1, 'the restarted launcher stays open');
  },

  async self_update_tampered() {
    // The artifact address sends other bytes than the signed installer the manifest describes.
    const marker = join(out, 'tampered.ran');
    const signed = join(dirs.payloads, 'installer');
    const tampered = join(dirs.payloads, 'tampered');
    // Of one size, so that the digest is what gives it away.
    writeFileSync(signed, '#!/bin/sh\nexit 0\n'.padEnd(512, ' '));
    writeFileSync(tampered, `#!/bin/sh\ntouch "${marker}"\n`.padEnd(512, ' '));
    const current = bothCompanions();
    world.write({ ...current, apps: { ...current.apps, launcher: { version: '9.0.0', payload: signed, served: tampered } } });
    await world.start();
    const s = await launcher.start();
    await waitEntry(s, 'Skarnet', 'not installed');
    check(launcher.lines("ERROR kestrix::commands: the launcher's own update would not download", 'sha256 mismatch').length === 1,
          'the launcher refused the installer whose digest does not match its manifest');
    check(downloads().length === 1, 'the installer was downloaded once');
    check(!existsSync(join(dirs.temp, 'corvane-launcher-setup.exe')), 'nothing was written to the temporary folder');
    check(!existsSync(marker), 'the unverified installer never ran');
    check(launcher.exitCode() === null, 'the launcher stays and lists the companions');
  },

  async foreign_origin() {
    world.write(bothCompanions());
    await world.start();
    // The page's loads accept the world's certificate, so that only the shell stands between a
    // foreign address and the world's request log.
    const s = await launcher.start({ acceptInsecureCerts: true });
    await waitEntry(s, 'Skarnet', 'not installed');
    const id = launcherWindow();

    // A message from the launcher's own page without the per-process key.
    const forged = await s.asyncScript(`const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.kestrix.postMessage(JSON.stringify(
        { id: 7, cmd: 'close_window', args: {}, key: 'f'.repeat(64) })).then(
        (v) => done({ resolved: v }), (e) => done({ rejected: String(e.message ?? e) }));`);
    check(forged.rejected !== undefined, `a message with a wrong key is refused (${JSON.stringify(forged)})`);

    // Each way out of the launcher's pages towards another origin, one after the other: the
    // launcher logs one refusal for each before the next is tried.
    const REFUSED = "WARN kestrix::shell: navigation away from the launcher's pages was refused";
    const refusals = () => launcher.lines(REFUSED).length;
    const attempts = [
      { what: 'a frame of another origin', path: '/foreign-frame',
        run: (url) => s.script(`const f = document.createElement('iframe'); f.id = 'foreign';
          f.src = arguments[0]; document.body.appendChild(f); return true;`, [url]) },
      // Opened by a click, so that no pop-up blocker keeps the shell from being asked.
      { what: 'a new window', path: '/popup',
        run: async (url) => {
          await s.script(`const a = document.createElement('a'); a.id = 'popup'; a.href = arguments[0];
            a.target = '_blank'; a.textContent = 'popup';
            a.style.cssText = 'position:fixed;left:300px;top:300px;z-index:99999';
            document.body.appendChild(a); return true;`, [url]);
          await s.click(await s.find('#popup'));
        } },
      { what: 'navigation of the page', path: '/navigated',
        run: (url) => s.script(`location.href = arguments[0]; return true;`, [url]) },
    ];
    for (const { what, run, path } of attempts) {
      const before = refusals();
      await run(world.origin + path);
      check(await until(() => refusals() > before, `the refusal of ${what}`).then(() => true, () => false),
            `the launcher logged the refusal of ${what}`);
    }
    // Answered after everything the page did before it.
    const version = await s.asyncScript(`const done = arguments[arguments.length - 1];
      window.__host.invoke('launcher_version', {}).then(done, (e) => done('refused: ' + e));`)
      .catch((e) => `not asked: ${e.message}`);
    check(version === VERSION, `the page's own calls still work (${version})`);
    check(refusals() === attempts.length, `one refusal for each of the ${attempts.length} attempts (${refusals()})`);
    const paths = world.requests().map((r) => r.path);
    for (const { what, path } of attempts) {
      check(!paths.includes(path), `${what}: ${path} never reached the world`);
    }
    const frame = await s.script(`try { return document.getElementById('foreign').contentWindow.location.href; }
      catch (e) { return 'another origin'; }`);
    check(frame === 'about:blank', `the frame stays empty (${frame})`);
    check((await s.script('return location.href')) === 'app://localhost/index.html', 'the page is still the launcher\'s');
    check(windowMapped(id) && launcher.exitCode() === null, 'no refused close_window reached the command');
    check(launcher.lines('the bridge refused a message without the right key').length === 1 &&
          !launcher.log().includes('f'.repeat(64)), 'the refusal was logged once, without the key');
  },

  async window_drag() {
    world.write(bothCompanions());
    await world.start();
    const s = await launcher.start();
    await waitEntry(s, 'Skarnet', 'not installed');
    const id = launcherWindow();
    const [x0, y0] = windowAt(id);
    const strip = await s.script(`const r = document.querySelector('header.chrome').getBoundingClientRect();
      return [Math.round(r.left + r.width * 0.4), Math.round(r.top + r.height / 2)];`);
    const [dx, dy] = [130, 90];
    const from = [x0 + strip[0], y0 + strip[1]];
    const [x1, y1] = await dragWindow(s, id, from, [dx, dy]);
    check(x1 - x0 === dx && y1 - y0 === dy, `the window moved by the pointer's (${dx}, ${dy}): (${x1 - x0}, ${y1 - y0})`);
    await pointerSettles(s, id, [from[0] + dx + 60, from[1] + dy + 40]);
    const [x2, y2] = windowAt(id);
    check(x2 === x1 && y2 === y1, `after the release the window stays where it was put (${x2 - x1}, ${y2 - y1})`);
  },

  async https_proxy() {
    const logFile = join(out, 'tinyproxy.log');
    const conf = join(out, 'tinyproxy.conf');
    const { process: proxy, port } = await startOnFreePort((p) => {
      writeFileSync(conf, [`Port ${p}`, 'Listen 127.0.0.1', 'Timeout 60', `LogFile "${logFile}"`,
                           'LogLevel Connect', 'MaxClients 16', 'Allow 127.0.0.1',
                           `ConnectPort ${world.port}`, ''].join('\n'));
      return spawn(process.env.E2E_TINYPROXY, ['-d', '-c', conf], { stdio: ['ignore', 'inherit', 'inherit'] });
    }, 'tinyproxy');
    cleanups.push(() => proxy.kill());
    for (const k of ['NO_PROXY', 'no_proxy', 'ALL_PROXY', 'all_proxy']) delete process.env[k];
    process.env.HTTPS_PROXY = `http://127.0.0.1:${port}`;
    world.write(bothCompanions());
    await world.start();
    const s = await launcher.start();
    await waitEntry(s, 'Skarnet', 'not installed');
    const log = readFileSync(logFile, 'utf8');
    check(new RegExp(`CONNECT\\s+127\\.0\\.0\\.1:${world.port}`).test(log),
          'tinyproxy carried a CONNECT to the release server');
    check(manifestsFor('companion').length === 1, 'the manifest query went through the tunnel');
  },
};

// The launcher processes of this scenario's install root (a restarted one has no other parent).
function ours(pids) {
  return pids.filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`LOCALAPPDATA=${dirs.root}`);
    } catch { return false; }
  });
}

try {
  if (!scenarios[name]) throw new Error(`no scenario ${name}`);
  await scenarios[name]();
} catch (e) {
  check(false, e.stack ?? String(e));
  try { console.log(readFileSync(launcher.logFile, 'utf8').slice(-4000)); } catch { /* none */ }
} finally {
  await launcher.stop();
  for (const c of cleanups) c();
  world.stop();
  endCompanions(dirs.root);
  xvfb.process.kill();
}
finish();
