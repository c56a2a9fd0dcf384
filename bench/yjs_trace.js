// The general-purpose CRDT library's side of the editing-trace benchmark, run by
// twk_bench_vorn_trace under node: the same trace applied to one document of the library (client
// id 1, as ours has peer id 1), one transaction per recorded edit, then the document encoded as
// one update and that update decoded into a new document whose text is read. Prints one JSON object: per phase the median wall and
// CPU milliseconds over the runs, the encoded size, and whether every text matched the trace's
// final text.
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

const phases = { apply: [], encode: [], decode: [] };
let size = 0;
let matches = true;
for (let i = 0; i < runs; ++i) {
  const apply = timed(() => {
    const doc = new Y.Doc();
    // The same client id as our peer id: the library's encoding grows with the id's size.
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
  const encode = timed(() => Y.encodeStateAsUpdate(apply.value));
  const decode = timed(() => {
    const doc = new Y.Doc();
    Y.applyUpdate(doc, encode.value);
    return doc.getText('markdown').toString();
  });
  size = encode.value.length;
  matches = matches && decode.value === trace.endContent &&
            apply.value.getText('markdown').toString() === trace.endContent;
  phases.apply.push(apply);
  phases.encode.push(encode);
  phases.decode.push(decode);
}

const out = { runs, size, matches };
for (const [name, list] of Object.entries(phases)) {
  out[name] = { wall_ms: median(list.map((p) => p.wall)), cpu_ms: median(list.map((p) => p.cpu)) };
}
process.stdout.write(JSON.stringify(out) + '\n');
