// The general-purpose CRDT library's side of the editing-trace benchmark, run by
// twk_bench_vorn_trace under node: the same trace applied to one document of the library, one
// transaction per recorded edit, by client 1 as our side edits as peer 1 (the encoding's size
// depends on the client id); then one more keystroke in the middle of the text, as our side makes
// before its export, and the document encoded as one update (the keystroke untimed); then the
// update of the finished trace decoded into a new document, one keystroke typed into its middle,
// and its text read; and that update loaded into a new document whose text is read. One untimed
// run comes first. Prints one JSON object: per phase the median wall and CPU milliseconds over the
// runs and, in "each", every run's own, the encoded size, and whether every text matched the
// trace's final text.
//
//   node yjs_trace.js <trace.json.gz> <runs>
'use strict';

const fs = require('fs');
const zlib = require('zlib');
const Y = require('yjs');

const [tracePath, runsArg] = process.argv.slice(2);
const runs = Math.max(1, Number(runsArg || 3));
const trace = JSON.parse(zlib.gunzipSync(fs.readFileSync(tracePath)).toString('utf8'));

function timed(work) {
  const cpu0 = process.cpuUsage();
  const wall0 = process.hrtime.bigint();
  const value = work();
  const wall = Number(process.hrtime.bigint() - wall0) / 1e6;
  const cpu = process.cpuUsage(cpu0);
  return { value, wall, cpu: (cpu.user + cpu.system) / 1e3 };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const phases = { apply: [], encode: [], decode: [], load: [] };
let size = 0;
let matches = true;
// One untimed run first, so that every timed run meets the library compiled as a running program
// has it, not node's first pass over its code.
for (let i = -1; i < runs; ++i) {
  const apply = timed(() => {
    const doc = new Y.Doc();
    doc.clientID = 1;
    const text = doc.getText('markdown');
    for (const txn of trace.txns) {
      doc.transact(() => {
        for (const [pos, del, ins] of txn.patches) {
          if (del > 0) text.delete(pos, del);
          if (ins.length > 0) text.insert(pos, ins);
        }
      });
    }
    return doc;
  });
  const typed = apply.value.getText('markdown');
  const middle = Math.floor(typed.length / 2);
  // The document as the trace left it, for the decode (untimed).
  const finished = Y.encodeStateAsUpdate(apply.value);
  apply.value.transact(() => typed.insert(middle, 'x'));
  const encode = timed(() => Y.encodeStateAsUpdate(apply.value));
  apply.value.transact(() => typed.delete(middle, 1));
  // Decoded into a new document that then takes one keystroke in the middle, as a saved page is
  // opened to be typed into; then its text is read.
  const decode = timed(() => {
    const doc = new Y.Doc();
    doc.clientID = 2;
    Y.applyUpdate(doc, finished);
    const text = doc.getText('markdown');
    doc.transact(() => text.insert(middle, 'x'));
    return text.toString();
  });
  // The whole history as one update loaded into a new document and its text read, as a peer
  // that joins takes it.
  const load = timed(() => {
    const doc = new Y.Doc();
    Y.applyUpdate(doc, finished);
    return doc.getText('markdown').toString();
  });
  size = encode.value.length;
  const expected = trace.endContent.slice(0, middle) + 'x' + trace.endContent.slice(middle);
  matches = matches && decode.value === expected && load.value === trace.endContent &&
            apply.value.getText('markdown').toString() === trace.endContent;
  if (i < 0) continue;
  phases.apply.push(apply);
  phases.encode.push(encode);
  phases.decode.push(decode);
  phases.load.push(load);
}

const phase = (p) => ({ wall_ms: p.wall, cpu_ms: p.cpu });
const out = { runs, size, matches, each: [] };
for (let i = 0; i < runs; ++i) {
  out.each.push({ apply: phase(phases.apply[i]), encode: phase(phases.encode[i]), decode: phase(phases.decode[i]),
                  load: phase(phases.load[i]) });
}
for (const [name, list] of Object.entries(phases)) {
  out[name] = { wall_ms: median(list.map((p) => p.wall)), cpu_ms: median(list.map((p) => p.cpu)) };
}
process.stdout.write(JSON.stringify(out) + '\n');
