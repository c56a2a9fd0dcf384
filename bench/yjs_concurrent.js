// The general-purpose CRDT library's side of the concurrent replay benchmark, run by
// twk_bench_vorn_concurrent under node: the session (bench/concurrent_trace.h, written as JSON)
// replayed with one document of the library per author, client ids 1..K as ours has peer ids,
// each edit one transaction whose update event is the blob the other authors receive. A blob is
// applied once the author holds every edit its edit was made on (the step lists the blobs a
// delivery lets in): the library applies what it can of an early blob at once (a deletion of
// text it holds, say), so the author would type into a text the trace never showed. Holding
// early and duplicate blobs back, which our side does inside its import, is left out of the
// library's time. Then the
// first author's document encoded as one update (its default encoding), and that update loaded
// into a new document whose text is read. Prints one JSON object: per phase the median wall and
// CPU milliseconds over the runs, the mean time of one import in the session's second half (a
// small update into a long document), the bytes of all per-edit update events, the encoded
// size, every run's own figures in "each", and whether every text matched the session's final
// text. One untimed run comes first.
//
//   node yjs_concurrent.js <session.json> <runs>
'use strict';

const fs = require('fs');
const Y = require('yjs');

const [sessionPath, runsArg] = process.argv.slice(2);
const runs = Math.max(1, Number(runsArg || 3));
const session = JSON.parse(fs.readFileSync(sessionPath, 'utf8'));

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

// The steps' positions count code points; the library's count UTF-16 units. The traces hold no
// character outside the basic plane (the final text check would show it), so they are the same.
function replay() {
  const docs = [];
  const blobs = [];
  let captured = null;
  for (let a = 0; a < session.authors; ++a) {
    const doc = new Y.Doc();
    doc.clientID = a + 1;
    doc.on('update', (update) => {
      if (captured === null) captured = update;
    });
    docs.push(doc);
  }
  const half = Math.floor(session.steps.length / 2);
  let lateNs = 0n;
  let late = 0;
  let updateBytes = 0;
  session.steps.forEach((step, at) => {
    if (step[0] === 0) {
      const [, author, pos, deleted, insertPos, inserted] = step;
      const doc = docs[author];
      const text = doc.getText('markdown');
      captured = null;
      doc.transact(() => {
        if (deleted > 0) text.delete(pos, deleted);
        if (inserted.length > 0) text.insert(insertPos, inserted);
      });
      blobs.push(captured);
      updateBytes += captured.length;
      captured = 'remote';  // updates applied from others are not this author's blobs
    } else {
      const [, author, , taken] = step;
      captured = 'remote';
      const t0 = process.hrtime.bigint();
      for (const b of taken) Y.applyUpdate(docs[author], blobs[b]);
      if (at >= half) {
        lateNs += process.hrtime.bigint() - t0;
        ++late;
      }
    }
  });
  return { docs, lateUs: late ? Number(lateNs) / 1e3 / late : 0, updateBytes, edits: blobs.length };
}

const phases = { replay: [], encode: [], load: [] };
const late = [];
let size = 0;
let updateBytes = 0;
let edits = 0;
let matches = true;
const each = [];
// One untimed run first, so that every timed run meets the library compiled as a running program
// has it, not node's first pass over its code.
for (let i = -1; i < runs; ++i) {
  const run = timed(replay);
  const { docs } = run.value;
  for (const doc of docs) matches = matches && doc.getText('markdown').toString() === session.end;
  const encode = timed(() => Y.encodeStateAsUpdate(docs[0]));
  const load = timed(() => {
    const doc = new Y.Doc();
    Y.applyUpdate(doc, encode.value);
    return doc.getText('markdown').toString();
  });
  matches = matches && load.value === session.end;
  size = encode.value.length;
  updateBytes = run.value.updateBytes;
  edits = run.value.edits;
  if (i < 0) continue;
  late.push(run.value.lateUs);
  phases.replay.push(run);
  phases.encode.push(encode);
  phases.load.push(load);
  each.push({ replay: { wall_ms: run.wall, cpu_ms: run.cpu }, load: { wall_ms: load.wall, cpu_ms: load.cpu },
              late_import_us: run.value.lateUs, update_bytes: updateBytes, size });
}

const out = { runs, size, update_bytes: updateBytes, edits, late_import_us: median(late), matches, each };
for (const [name, list] of Object.entries(phases)) {
  out[name] = { wall_ms: median(list.map((p) => p.wall)), cpu_ms: median(list.map((p) => p.cpu)) };
}
process.stdout.write(JSON.stringify(out) + '\n');
