// The page's script side of value packing (web/pre.js), on values a host answer or event can
// hold, including the awkward ones; ui_packed_test.cpp reads the same texts back.
// Usage: node pack_value.mjs <pre.js>
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const Module = {};
new Function('Module', readFileSync(process.argv[2], 'utf8'))(Module);
const pack = Module.packValue;

const cases = [
  [undefined, 'u'],
  [null, 'n'],
  [true, 'T'],
  [512, 'd512;'],
  [-1.5, 'd-1.5;'],
  [1e21, 'd1e+21;'],
  [-0, 'd-0;'],
  [NaN, 'dNaN;'],
  [-Infinity, 'd-Infinity;'],
  [2n ** 64n, 'b18446744073709551616;'],
  ['a\\b\0c', 'sa\\\\b\\0c\0'],
  ['\uD800x\uDFFF', 's\uFFFDx\uFFFD\0'],    // lone surrogates
  ['\u{1F3AE}', 's\u{1F3AE}\0'],               // a pair stays

  [[1, undefined, 's'], 'a3;d1;uss\0'],
  [{ event: 'launcher-progress', payload: { app: 'companion', got: 512n, total: 1024 } },
   'o2;event\0slauncher-progress\0payload\0o3;app\0scompanion\0got\0b512;total\0d1024;'],
  [{ '\0k': null }, 'o1;\\0k\0n'],
  [() => 1, 'o0;'],                       // a function: its own keys, like any object
  [Symbol('x'), 'u'],
];
for (const [value, packed] of cases) assert.equal(pack(value), packed, String(packed));

// The page's own prototypes are not consulted.
const saved = BigInt.prototype.toString;
BigInt.prototype.toString = () => { throw new Error('patched'); };
try { assert.equal(pack(7n), 'b7;'); } finally { BigInt.prototype.toString = saved; }

// What cannot be copied becomes undefined, and packing goes on around it.
const throwing = { ok: 1 };
Object.defineProperty(throwing, 'bad', { enumerable: true, get() { throw new Error('no'); } });
assert.equal(pack([throwing, 2]), 'a2;ud2;');
let reads = 0;
const counted = { get once() { reads += 1; return reads; } };
assert.equal(pack(counted), 'o1;once\0d1;');
assert.equal(reads, 1, 'a getter runs once');
const cyclic = {};
cyclic.self = cyclic;
assert.ok(pack(cyclic).endsWith('u'), 'a cycle ends in undefined');
let deep = 0;
for (let i = 0; i < 200; i++) deep = [deep];
assert.equal(pack(deep), 'a1;'.repeat(129) + 'u');
console.log('ok');
