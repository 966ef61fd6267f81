// A small WebDriver client over Node's fetch, enough to drive the launcher through
// WebKitWebDriver: a session that starts the launcher, element lookups, clicks, scripts and
// screenshots.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { startOnFreePort, until } from './servers.mjs';

// A WebKitWebDriver of this test's own: its /status is asked only once the port is the
// driver's, so no other test's driver can answer in its place.
export async function startDriver() {
  const { process: driver, port } = await startOnFreePort(
    (p) => spawn('WebKitWebDriver', [`--port=${p}`], { stdio: ['ignore', 'inherit', 'inherit'] }),
    'WebKitWebDriver');
  const base = `http://127.0.0.1:${port}`;
  const state = await until(async () => {
    if (driver.exitCode !== null || driver.signalCode !== null) return 'ended';
    return (await fetch(`${base}/status`)).ok && 'ready';
  }, 'WebKitWebDriver to be ready').catch((e) => String(e));
  if (state !== 'ready') {
    driver.kill();
    throw new Error(`WebKitWebDriver did not start: ${state}`);
  }
  return { base, process: driver };
}

async function call(base, method, path, body) {
  const r = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await r.json();
  if (!r.ok) {
    const e = new Error(`${method} ${path}: ${JSON.stringify(answer.value ?? answer)}`);
    e.answer = answer.value ?? answer;
    throw e;
  }
  return answer.value;
}

export class Session {
  // With `acceptInsecureCerts` the page's own loads accept any certificate, as they would
  // accept a trusted one.
  static async start(driver, binary, { args = ['--automation'], acceptInsecureCerts = false } = {}) {
    const value = await call(driver.base, 'POST', '/session', {
      capabilities: { alwaysMatch: { acceptInsecureCerts, 'webkitgtk:browserOptions': { binary, args } } },
    });
    return new Session(driver.base, value.sessionId);
  }
  constructor(base, id) { this.base = base; this.id = id; }
  req(method, path, body) { return call(this.base, method, `/session/${this.id}${path}`, body); }

  async find(css) {
    const v = await this.req('POST', '/element', { using: 'css selector', value: css });
    return Object.values(v)[0];
  }
  async findAll(css) {
    const v = await this.req('POST', '/elements', { using: 'css selector', value: css });
    return v.map((e) => Object.values(e)[0]);
  }
  async child(element, css) {
    const v = await this.req('POST', `/element/${element}/element`, { using: 'css selector', value: css });
    return Object.values(v)[0];
  }
  // Scripts run in the frame given by its element, or in the top frame again with null.
  frame(element) {
    return this.req('POST', '/frame', { id: element === null ? null : { 'element-6066-11e4-a52e-4f735466cecf': element } });
  }
  click(element) { return this.req('POST', `/element/${element}/click`, {}); }
  // A click whose own effect hides the window (LAUNCH): WebKitWebDriver may lose the window
  // before it has finished the click and answer an "unknown error" with no message. Only that
  // answer is let through; the caller's next checks show whether the click took effect.
  async clickHiding(element) {
    try {
      await this.click(element);
    } catch (e) {
      if (e.answer?.error !== 'unknown error' || e.answer?.message !== '') throw e;
    }
  }
  // The text the page put into the element. WebDriver's rendered text comes back empty for some
  // styled buttons, so the element's own text content is read instead.
  text(element) {
    return this.script('return arguments[0].textContent',
                       [{ 'element-6066-11e4-a52e-4f735466cecf': element }]);
  }
  script(source, args = []) { return this.req('POST', '/execute/sync', { script: source, args }); }
  asyncScript(source, args = []) { return this.req('POST', '/execute/async', { script: source, args }); }
  // After two animation frames, so that the picture shows what the document now holds.
  async screenshot(file) {
    await this.asyncScript(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`).catch(() => {});
    writeFileSync(file, Buffer.from(await this.req('GET', '/screenshot'), 'base64'));
  }
  async end() { try { await this.req('DELETE', ''); } catch { /* the launcher may be gone already */ } }

  // Polls until `css` matches an element whose text contains `text` (or any text when null).
  async waitFor(css, text = null, timeoutMs = 30000) {
    const end = Date.now() + timeoutMs;
    let last = '';
    while (Date.now() < end) {
      try {
        for (const e of await this.findAll(css)) {
          last = await this.text(e);
          if (text === null || last.includes(text)) return e;
        }
      } catch (err) { last = String(err); }
      await sleep(150);
    }
    throw new Error(`timed out waiting for ${css} ${text ?? ''} (last: ${last})`);
  }
}
