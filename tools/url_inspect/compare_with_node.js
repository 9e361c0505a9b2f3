#!/usr/bin/env node
// Compares url_inspect with Node's URL over a file of URLs and over random mutations of them.
// usage: compare_with_node.js <url_inspect binary> <urls file> [mutations=100000] [seed=1]
'use strict';
const fs = require('fs');
const { spawnSync } = require('child_process');

const [inspect, file, mutationsArg, seedArg] = process.argv.slice(2);
const lines = fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.length > 0);
const mutations = Number(mutationsArg || 100000);
let seed = Number(seedArg || 1) >>> 0;
function rand(n) {  // xorshift32: reproducible runs
  seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
  return seed % n;
}
const pieces = ['/', '\\', '?', '#', '@', ':', '[', ']', '%', '%2e', '%41', '.', '..', ' ', '\t', '0x', '0',
  '255', '256', '1.2.3.4', '::1', 'xn--', 'ß', 'é', '\u3002', '\uff0e', '\u200d', 'Ⴀ', '|', 'C:', '//', 'file:',
  'http:', 'sc:', 'localhost', '\u0000', '\u007f', '\ufeff', '😀', 'a', 'Z', '-', '_', '~', '^', '`', '{', "'"];
function mutate(s) {
  const cps = Array.from(s);
  const ops = 1 + rand(3);
  for (let k = 0; k < ops; k++) {
    const at = rand(cps.length + 1);
    switch (rand(4)) {
      case 0: cps.splice(at, 0, pieces[rand(pieces.length)]); break;
      case 1: cps.splice(at, 1); break;
      case 2: cps.splice(at, 1, pieces[rand(pieces.length)]); break;
      default: cps.splice(at, 0, ...cps.slice(rand(cps.length), rand(cps.length))); break;
    }
  }
  return cps.join('');
}
const BASE = 'https://user@example.org:8443/dir/file?q#f';
const cases = lines.map((input) => ({ input, base: null }));
for (let i = 0; i < mutations; i++) {
  cases.push({ input: mutate(lines[rand(lines.length)]), base: rand(2) ? BASE : null });
}
const out = spawnSync(inspect, { input: cases.map((c) => JSON.stringify(c)).join('\n') + '\n',
  maxBuffer: 1 << 30 });
const ours = out.stdout.toString('utf8').split('\n').filter((l) => l.length > 0).map((l) => JSON.parse(l));
if (ours.length !== cases.length) throw new Error(`got ${ours.length} results for ${cases.length} inputs`);
const FIELDS = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search',
  'hash', 'origin'];
function node(c) {
  try {
    const u = c.base === null ? new URL(c.input) : new URL(c.input, c.base);
    const r = {};
    for (const f of FIELDS) r[f] = u[f];
    return r;
  } catch (e) {
    return { failure: true };
  }
}
// Known causes of disagreement: Node 20's parser predates these expectations of the Standard.
const UNICODE16 = /[\u10a0-\u10c5\u10c7\u10cd\u1e9e\u2132\u2183\u04c0\u180e\u206a-\u206f\u115f\u1160\u3164\uffa0]/;
function classify(c, a, b) {
  const text = c.input;
  if (!a.failure && !b.failure && a.href.replace(/%5E/g, '^') === b.href) return 'path encodes ^ (newer Standard)';
  if (!a.failure && b.failure && UNICODE16.test(text)) return 'IDNA mapping newer than Node 20 ICU';
  if (!a.failure && b.failure && /xn--/i.test(a.hostname)) return 'ASCII xn-- labels taken as they stand (newer Standard)';
  if (!a.failure && !b.failure && a.href === b.href + '/' && /\/\.\.$|\/%2e%2e$|\/\.\.[?#]/i.test(text + '#'))
    return 'non-special path ending in .. keeps an empty segment (Node 20 bug)';
  if (!a.failure && !b.failure && a.href.replace(/%5E/g, '^').endsWith('/') && b.href.replace(/%5E/g, '^') + '/' === a.href.replace(/%5E/g, '^'))
    return 'non-special path ending in .. keeps an empty segment (Node 20 bug)';
  if (!a.failure && !b.failure && /\/\.\.?(\/|$|[?#])/.test(b.href) && a.href.length < b.href.length)
    return 'Node 20 leaves dot segments after a segment starting with "." (Node 20 bug)';
  if (!a.failure && !b.failure && a.href.replace(/%20([?#])/g, ' $1') === b.href.replace(/%5E/g, '^'))
    return 'opaque path: space before ? or # is %20 (newer Standard)';
  if (!a.failure && !b.failure && a.href.replace(/%20([?#])/g, ' $1').replace(/%5E/g, '^') === b.href)
    return 'opaque path: space before ? or # is %20 (newer Standard)';
  if (a.failure && !b.failure && /[\u0590-\u08ff]/.test(text)) return 'CheckBidi rejects the domain (Node 20 does not)';
  if (!a.failure && !b.failure && /\/(\.\.|%2e%2e|\.%2e|%2e\.)([?#]|$)/i.test(text) && a.href.replace(/\/([?#]|$)/, '$1') === b.href)
    return 'non-special path ending in .. keeps an empty segment (Node 20 bug)';
  return 'other';
}
const reasons = {};
const stats = { file: [0, 0], mutated: [0, 0] };
const byField = {};
const samples = [];
cases.forEach((c, i) => {
  const kind = i < lines.length ? 'file' : 'mutated';
  stats[kind][0]++;
  const a = ours[i], b = node(c);
  let diff = null;
  if (!!a.failure !== !!b.failure) diff = a.failure ? 'we fail, node parses' : 'node fails, we parse';
  else if (!a.failure) diff = FIELDS.find((f) => a[f] !== b[f]) || null;
  if (diff !== null) {
    stats[kind][1]++;
    byField[diff] = (byField[diff] || 0) + 1;
    const why = classify(c, a, b);
    reasons[why] = (reasons[why] || 0) + 1;
    if (why === 'other' && samples.length < 40) samples.push({ kind, input: c.input, base: c.base, diff, ours: a, node: b });
  }
});
console.log(`node ${process.version}`);
console.log(`file inputs: ${stats.file[0]}, disagreements: ${stats.file[1]}`);
console.log(`mutated inputs: ${stats.mutated[0]}, disagreements: ${stats.mutated[1]}`);
console.log('first differing field:', JSON.stringify(byField));
console.log('by cause:', JSON.stringify(reasons, null, 1));
console.log('unexplained samples:');
for (const s of samples) {
  const f = s.diff.includes('fail') ? 'href' : s.diff;
  console.log(JSON.stringify({ input: s.input, base: s.base, diff: s.diff, ours: s.ours[f] ?? s.ours, node: s.node[f] ?? s.node }));
}
