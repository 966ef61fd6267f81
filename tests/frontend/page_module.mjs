// Loads the built page module in Node with a small stand-in document and a stand-in bridge, and
// walks the start-up flow through the module's real glue: bridge calls, page-value conversion
// (big integers included), events, clicks and the task turns. Usage: node page_module.mjs <loader>
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const loader = process.argv[2];

class FakeNode {
  constructor(kind, name, ns) {
    Object.assign(this, { kind, name, ns, attrs: {}, children: [], parent: null, data: '', listeners: {} });
  }
  get textContent() {
    return this.kind === 'text' ? this.data : this.kind === 'comment' ? '' : this.children.map((c) => c.textContent).join('');
  }
  detach() {
    if (this.parent) this.parent.children.splice(this.parent.children.indexOf(this), 1);
    this.parent = null;
  }
  appendChild(c) { c.detach(); this.children.push(c); c.parent = this; return c; }
  insertBefore(c, ref) {
    c.detach();
    const i = this.children.indexOf(ref);
    assert.ok(i >= 0, 'insertBefore: not a child');
    this.children.splice(i, 0, c);
    c.parent = this;
    return c;
  }
  remove() { this.detach(); }
  setAttribute(k, v) { this.attrs[k] = String(v); }
  addEventListener(type, fn) { (this.listeners[type] ??= []).push(fn); }
  click() { for (const fn of this.listeners.click ?? []) fn({}); }
  find(pred, out = []) {
    if (pred(this)) out.push(this);
    for (const c of this.children) c.find(pred, out);
    return out;
  }
}

const body = new FakeNode('element', 'body');
globalThis.document = {
  body,
  createElement: (t) => new FakeNode('element', t, 'html'),
  createElementNS: (ns, t) => new FakeNode('element', t, ns),
  createTextNode: (s) => Object.assign(new FakeNode('text'), { data: String(s) }),
  createComment: () => new FakeNode('comment'),
};

const calls = [];
const pending = [];
const handlers = {};
let consoleWrites = 0;
const consoleLines = [];
for (const k of ['log', 'warn', 'error', 'info', 'debug']) console[k] = (...a) => { consoleWrites += 1; consoleLines.push(a.join(' ')); };

globalThis.window = globalThis;
window.__host = Object.freeze({
  invoke(cmd, args) {
    calls.push(`invoke:${cmd}`);
    return new Promise((resolve, reject) => pending.push({ cmd, args, resolve, reject }));
  },
  listen(event, handler) {
    calls.push(`listen:${event}`);
    handlers[event] = handler;
    return Promise.resolve(() => {});
  },
});

const turn = () => new Promise((r) => setTimeout(r, 0));
const take = (cmd) => {
  const i = pending.findIndex((p) => p.cmd === cmd);
  assert.ok(i >= 0, `no pending ${cmd}: ${calls.join(', ')}`);
  return pending.splice(i, 1)[0];
};

const init = (await import(pathToFileURL(loader).href)).default;
const wasmBinary = readFileSync(loader.replace(/\.js$/, '.wasm'));
await init({ wasmBinary });
await turn();

assert.deepEqual(calls.slice(0, 4),
  ['listen:launcher-status', 'listen:launcher-progress', 'invoke:self_check', 'invoke:launcher_version']);
const self = take('self_check');
assert.deepEqual(self.args, {});
take('launcher_version').resolve('0.3.6');
self.resolve({ state: 'current', junk: [1, { deep: null }] });
await turn();

take('lineup').resolve({
  apps: [
    { id: 'companion', name: 'Skarnet', game: 'BRAKKON' },
    { id: 'other', name: '<b>Other</b>\uD800', game: 'ELSEWHERE' }, // a lone surrogate
  ],
  picked: 'other',
});
await turn();
const checkFirst = take('check_app');
const checkSecond = take('check_app');
assert.deepEqual(checkFirst.args, { companion: 'companion' });
assert.deepEqual(checkSecond.args, { companion: 'other' });
checkSecond.resolve({ state: 'install', version: '1.0.0' });
checkFirst.reject({ Check: 'no route to the release server' });
await turn();

let text = body.textContent;
assert.ok(text.includes('v0.3.6'), 'the footer shows the version');
assert.ok(text.includes('<b>Other</b>\uFFFD'), 'a host text stays text, a lone surrogate U+FFFD');
assert.ok(text.includes('ELSEWHERE'), 'the members after it are read');
assert.equal(body.find((n) => n.name === 'b').length, 0, 'no element made from a host text');

// A click goes through the module's click path: INSTALL on the selected lane starts its apply.
const buttons = (cls) => body.find((n) => n.name === 'button' && n.attrs.class === cls);
const [install] = buttons('play-big');
assert.equal(install?.textContent, 'INSTALL');
install.click();
await turn();
assert.deepEqual(take('apply_update').args, { companion: 'other' });

// A progress event with big integers reaches the lane.
handlers['launcher-progress']({ payload: { app: 'other', got: 512n, total: 1024n } });
await turn();
text = body.textContent;
assert.ok(text.includes('50%'), text);

// Junk events and a bridge that throws are dropped quietly.
for (const e of [null, 'x', [1], { payload: { app: 'other', got: 2n ** 64n, total: 1 } }, {}])
  handlers['launcher-progress'](e);
handlers['launcher-status']({ payload: { app: 'other', step: { phase: 'verifying', version: '1.0.0' } } });
await turn();
const line = body.find((n) => n.attrs.class === 'ready');
assert.deepEqual(line.map((n) => n.textContent), ['> verifying 1.0.0']);

// The chrome's close button asks the host to close the window.
buttons('chrome-close')[0].click();
await turn();
assert.deepEqual(take('close_window').args, {});

assert.equal(consoleWrites, 0, 'the page writes nothing to the console: ' + consoleLines.join('; '));
console.info = () => {};
process.stdout.write('page module ok\n');
