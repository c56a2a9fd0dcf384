// A concurrent editing session built from a sequential one: the recorded edits are split between
// a few authors, each with a document of their own, and every edit travels to the other authors
// as an update blob that arrives late, out of order and sometimes twice.
//
// An author makes each edit at the version their document holds at that moment, which may lack
// the latest edits of the others. The edit's position is moved into that version, so that every
// document that has taken all edits shows the trace's final text. That works as long as the edit
// cannot be ordered differently from the trace by a merge: its deleted characters are all known
// to the author, no character the author lacks sits between them, and no character the author
// lacks (visible or deleted) lies in the gap its insertion goes into. When an edit would break
// that, its author first takes every blob on its way to them, and then holds the version the
// trace's edit was made at.
//
// Edits come in bursts (a run of edits at neighbouring positions) and each burst goes to an
// author drawn at random, so that the authors type in different places at the same time, as
// people writing one text together do. Everything is drawn from a seeded generator: a schedule is
// the same on every run and on both sides of a comparison.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/editing_trace.h"

namespace tw::bench {

// One step of a concurrent session: an author makes an edit (`deleted` code points at `pos` of
// their own text, then `inserted` at `insert_pos`) and sends it as the next blob, or an author receives the
// blob of edit `blob`.
struct SessionStep {
  enum class Kind : std::uint8_t { edit, deliver };
  Kind kind = Kind::edit;
  std::uint8_t author = 0;
  std::uint32_t pos = 0;  // of the deletion
  std::uint32_t deleted = 0;
  std::uint32_t insert_pos = 0;  // after the deletion
  std::uint32_t blob = 0;  // deliver: the index of the edit whose blob arrives
  std::string inserted;
  // deliver: the edits the author can take in once this blob is in (it and the waiting ones it
  // unblocks), in an order that keeps every edit after those it was made on; empty for a blob
  // that waits or arrives twice.
  std::vector<std::uint32_t> taken;
};

struct ConcurrentSession {
  int authors = 0;
  std::vector<SessionStep> steps;  // the edits are numbered in the order they appear here
  std::size_t edits = 0, deliveries = 0, duplicates = 0;
  std::size_t catch_ups = 0;  // edits whose author had to take every blob on its way first
  std::size_t concurrent_edits = 0;  // edits made at a version that lacked some earlier edit
  std::string end;  // the text every document ends with
};

namespace session_detail {

inline std::uint32_t code_points_of(const std::string& s) {
  std::uint32_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Counts over element ranks, with the k-th search.
class Counts {
 public:
  explicit Counts(std::size_t n) : tree_(n + 1, 0) {
    while ((top_ << 1) <= n) top_ <<= 1;
  }
  void add(std::uint32_t rank, int delta) {
    for (std::size_t i = rank + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
  }
  // Elements with rank below `rank`.
  int below(std::uint32_t rank) const {
    int s = 0;
    for (std::size_t i = rank; i > 0; i -= i & (~i + 1)) s += tree_[i];
    return s;
  }
  int between(std::uint32_t from, std::uint32_t to) const { return below(to) - below(from); }  // [from, to)
  // The rank of the k-th element (k from 0).
  std::uint32_t kth(int k) const {
    std::size_t at = 0;
    for (std::size_t step = top_; step > 0; step >>= 1) {
      if (at + step < tree_.size() && tree_[at + step] <= k) {
        at += step;
        k -= tree_[at];
      }
    }
    return static_cast<std::uint32_t>(at);
  }

 private:
  std::vector<int> tree_;
  std::size_t top_ = 1;
};

// What each edit of the trace inserted and deleted, as elements (one per code point), and the
// order of all elements ever inserted: the trace replayed with deleted elements kept in place.
struct Placement {
  std::vector<std::vector<std::uint32_t>> inserted, deleted;  // element ids, per edit
  std::vector<std::uint32_t> rank;                             // element id -> position in the order
};

inline Placement place(const std::vector<TracePatch>& patches) {
  // The sequence in chunks, each with the number of its elements still visible.
  struct Chunk {
    std::vector<std::uint32_t> ids;
    int visible = 0;
  };
  std::vector<Chunk> chunks(1);
  std::vector<char> gone;
  Placement out;
  out.inserted.resize(patches.size());
  out.deleted.resize(patches.size());
  // The chunk and index of the element after which `visible` visible elements lie before.
  auto locate = [&](int visible, std::size_t& c, std::size_t& i) {
    for (c = 0; c + 1 < chunks.size() && chunks[c].visible < visible + 1; ++c) visible -= chunks[c].visible;
    for (i = 0; i < chunks[c].ids.size(); ++i)
      if (!gone[chunks[c].ids[i]] && visible-- == 0) return;
    if (visible >= 0) throw std::runtime_error("concurrent session: a position beyond the text");
  };
  for (std::size_t e = 0; e < patches.size(); ++e) {
    const TracePatch& p = patches[e];
    for (std::uint32_t k = 0; k < p.deleted; ++k) {
      std::size_t c, i;
      locate(static_cast<int>(p.pos), c, i);
      const std::uint32_t id = chunks[c].ids[i];
      gone[id] = 1;
      --chunks[c].visible;
      out.deleted[e].push_back(id);
    }
    const std::uint32_t n = code_points_of(p.inserted);
    if (n == 0) continue;
    // Right after the visible element before the position (before any deleted ones after it).
    std::size_t c = 0, i = 0;
    if (p.pos > 0) {
      locate(static_cast<int>(p.pos) - 1, c, i);
      ++i;
    }
    std::vector<std::uint32_t> fresh(n);
    for (std::uint32_t k = 0; k < n; ++k) {
      fresh[k] = static_cast<std::uint32_t>(gone.size());
      gone.push_back(0);
    }
    out.inserted[e] = fresh;
    Chunk& chunk = chunks[c];
    chunk.ids.insert(chunk.ids.begin() + static_cast<std::ptrdiff_t>(i), fresh.begin(), fresh.end());
    chunk.visible += static_cast<int>(n);
    if (chunk.ids.size() > 512) {
      Chunk tail;
      tail.ids.assign(chunk.ids.begin() + 256, chunk.ids.end());
      chunk.ids.resize(256);
      for (std::uint32_t id : tail.ids) tail.visible += !gone[id];
      chunk.visible -= tail.visible;
      chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(tail));
    }
  }
  out.rank.resize(gone.size());
  std::uint32_t r = 0;
  for (const Chunk& chunk : chunks)
    for (std::uint32_t id : chunk.ids) out.rank[id] = r++;
  return out;
}

}  // namespace session_detail

// The session of `patches` (which end in `end`) between `authors` authors, drawn with `seed`.
inline ConcurrentSession build_concurrent_session(const std::vector<TracePatch>& patches, const std::string& end,
                                                  int authors, std::uint32_t seed) {
  using namespace session_detail;
  if (authors < 2 || authors > 8) throw std::runtime_error("concurrent session: 2 to 8 authors");
  const Placement placed = place(patches);
  const std::size_t elements = placed.rank.size();
  const std::size_t n = patches.size();
  std::mt19937 rng(seed);
  auto draw = [&](std::uint32_t below) { return static_cast<std::uint32_t>(rng() % below); };

  // Who makes each edit: bursts of neighbouring edits, each burst by an author drawn at random.
  std::vector<std::uint8_t> author_of(n);
  {
    std::uint8_t who = 0;
    std::uint32_t last_pos = 0;
    for (std::size_t e = 0; e < n; ++e) {
      const TracePatch& p = patches[e];
      const bool jump = e == 0 || (p.pos > last_pos + 16 || p.pos + 16 < last_pos);
      if (jump || draw(400) == 0) who = static_cast<std::uint8_t>(draw(static_cast<std::uint32_t>(authors)));
      author_of[e] = who;
      last_pos = p.pos + code_points_of(p.inserted);
    }
  }
  // The number of each author's own edits before edit e, and each edit's version: how many edits
  // of every author its author had taken when making it.
  std::vector<std::uint32_t> seq_of(n);
  std::vector<std::vector<std::uint32_t>> version(n);
  std::vector<std::vector<std::uint32_t>> edits_of(static_cast<std::size_t>(authors));

  struct Author {
    std::vector<std::uint32_t> known;       // edits taken, per author
    std::vector<std::uint32_t> waiting;     // blobs received whose dependencies are missing
    std::vector<std::uint32_t> in_flight;   // blobs on their way, not yet arrived
    std::vector<char> received;             // per edit
    Counts known_inserted, known_visible;
    Author(int authors, std::size_t elements, std::size_t edits)
        : known(static_cast<std::size_t>(authors), 0), received(edits, 0), known_inserted(elements), known_visible(elements) {}
  };
  std::vector<Author> who;
  for (int a = 0; a < authors; ++a) who.emplace_back(authors, elements, n);
  Counts exist(elements), visible(elements);

  ConcurrentSession out;
  out.authors = authors;
  out.end = end;

  auto take_edit = [&](Author& a, std::uint32_t e) {
    for (std::uint32_t id : placed.inserted[e]) {
      a.known_inserted.add(placed.rank[id], 1);
      a.known_visible.add(placed.rank[id], 1);
    }
    for (std::uint32_t id : placed.deleted[e]) a.known_visible.add(placed.rank[id], -1);
    a.known[author_of[e]] = seq_of[e] + 1;
  };
  auto applicable = [&](const Author& a, std::uint32_t e) {
    if (a.known[author_of[e]] != seq_of[e]) return false;
    for (int b = 0; b < authors; ++b)
      if (a.known[static_cast<std::size_t>(b)] < version[e][static_cast<std::size_t>(b)]) return false;
    return true;
  };
  // Author `r` receives the blob of edit `e`: it is taken with every waiting blob it unblocks.
  auto deliver = [&](int r, std::uint32_t e) {
    Author& a = who[static_cast<std::size_t>(r)];
    SessionStep s;
    s.kind = SessionStep::Kind::deliver;
    s.author = static_cast<std::uint8_t>(r);
    s.blob = e;
    out.steps.push_back(std::move(s));
    std::vector<std::uint32_t>& taken = out.steps.back().taken;
    ++out.deliveries;
    if (a.received[e]) {
      ++out.duplicates;
      return;
    }
    a.received[e] = 1;
    a.waiting.push_back(e);
    for (bool progress = true; progress;) {
      progress = false;
      for (std::size_t k = 0; k < a.waiting.size(); ++k) {
        if (!applicable(a, a.waiting[k])) continue;
        take_edit(a, a.waiting[k]);
        taken.push_back(a.waiting[k]);
        a.waiting[k] = a.waiting.back();
        a.waiting.pop_back();
        progress = true;
        --k;
      }
    }
  };
  // Blobs in flight, by arrival time (edit index at which they arrive).
  struct Flight {
    std::uint64_t at;
    std::uint32_t order;
    int to;
    std::uint32_t blob;
    bool operator>(const Flight& o) const { return at != o.at ? at > o.at : order > o.order; }
  };
  std::priority_queue<Flight, std::vector<Flight>, std::greater<>> flights;
  auto send = [&](int to, std::uint32_t blob, std::uint64_t now) {
    // Most blobs arrive within a few edits, some much later.
    const std::uint64_t delay = draw(10) < 7 ? 1 + draw(8) : 20 + draw(600);
    flights.push({now + delay, static_cast<std::uint32_t>(rng()), to, blob});
    who[static_cast<std::size_t>(to)].in_flight.push_back(blob);
    if (draw(20) == 0) flights.push({now + 1 + draw(1200), static_cast<std::uint32_t>(rng()), to, blob});
  };
  auto land = [&](const Flight& f) {
    auto& flying = who[static_cast<std::size_t>(f.to)].in_flight;
    auto it = std::find(flying.begin(), flying.end(), f.blob);
    if (it != flying.end()) {
      *it = flying.back();
      flying.pop_back();
    }
    deliver(f.to, f.blob);
  };

  // Whether author `a` can make edit `e` at the version it holds, and where in its own text the
  // deletion and the insertion go.
  auto fits = [&](const Author& a, std::uint32_t e, std::uint32_t& delete_at, std::uint32_t& insert_at) {
    const TracePatch& p = patches[e];
    const int total = visible.below(static_cast<std::uint32_t>(elements));
    delete_at = insert_at = 0;
    if (p.deleted > 0) {
      // Every deleted element known, and nothing the author sees between them but them.
      const std::uint32_t first = visible.kth(static_cast<int>(p.pos));
      const std::uint32_t last = visible.kth(static_cast<int>(p.pos + p.deleted) - 1);
      for (std::uint32_t k = 0; k < p.deleted; ++k) {
        const std::uint32_t r = visible.kth(static_cast<int>(p.pos + k));
        if (a.known_inserted.between(r, r + 1) == 0) return false;
      }
      if (a.known_visible.between(first, last + 1) != static_cast<int>(p.deleted)) return false;
      delete_at = static_cast<std::uint32_t>(a.known_visible.below(first));
    }
    if (!p.inserted.empty()) {
      // Every element ever inserted from the visible neighbour before the insertion to the one
      // after it (after the deletion) is known: no merge can order the new text differently.
      const std::uint32_t left = p.pos > 0 ? visible.kth(static_cast<int>(p.pos) - 1) : 0;
      const int after = static_cast<int>(p.pos + p.deleted);
      const std::uint32_t to = after < total ? visible.kth(after) + 1 : static_cast<std::uint32_t>(elements);
      if (exist.between(left, to) != a.known_inserted.between(left, to)) return false;
      insert_at = p.pos > 0 ? static_cast<std::uint32_t>(a.known_visible.below(left + 1)) : 0;
    }
    return true;
  };

  for (std::uint32_t e = 0; e < n; ++e) {
    while (!flights.empty() && flights.top().at <= e) {
      const Flight f = flights.top();
      flights.pop();
      land(f);
    }
    const int me = author_of[e];
    Author& a = who[static_cast<std::size_t>(me)];
    std::uint32_t delete_at = 0, insert_at = 0;
    if (!fits(a, e, delete_at, insert_at)) {
      ++out.catch_ups;
      // Every blob on its way to this author arrives now, in random order.
      std::vector<std::uint32_t> flying = a.in_flight;
      a.in_flight.clear();
      std::shuffle(flying.begin(), flying.end(), rng);
      for (std::uint32_t b : flying) deliver(me, b);
      if (!fits(a, e, delete_at, insert_at)) throw std::runtime_error("concurrent session: an edit does not fit after catching up");
    }
    bool lacks = false;
    for (int b = 0; b < authors; ++b)
      if (b != me && a.known[static_cast<std::size_t>(b)] < edits_of[static_cast<std::size_t>(b)].size()) lacks = true;
    out.concurrent_edits += lacks;
    seq_of[e] = static_cast<std::uint32_t>(edits_of[static_cast<std::size_t>(me)].size());
    edits_of[static_cast<std::size_t>(me)].push_back(e);
    version[e] = a.known;

    const TracePatch& p = patches[e];
    SessionStep s;
    s.kind = SessionStep::Kind::edit;
    s.author = static_cast<std::uint8_t>(me);
    s.pos = delete_at;
    s.deleted = p.deleted;
    s.insert_pos = insert_at;
    s.inserted = p.inserted;
    s.blob = e;
    out.steps.push_back(std::move(s));
    ++out.edits;
    a.received[e] = 1;
    take_edit(a, e);
    for (std::uint32_t id : placed.inserted[e]) {
      exist.add(placed.rank[id], 1);
      visible.add(placed.rank[id], 1);
    }
    for (std::uint32_t id : placed.deleted[e]) visible.add(placed.rank[id], -1);
    for (int to = 0; to < authors; ++to)
      if (to != me) send(to, e, e);
  }
  while (!flights.empty()) {
    const Flight f = flights.top();
    flights.pop();
    land(f);
  }
  for (const Author& a : who)
    for (int b = 0; b < authors; ++b)
      if (a.known[static_cast<std::size_t>(b)] != edits_of[static_cast<std::size_t>(b)].size())
        throw std::runtime_error("concurrent session: an author did not take every edit");
  return out;
}

// The session as JSON for the other side of a comparison:
// {"authors": K, "end": "...",
//  "steps": [[0, author, pos, deleted, insert_pos, "inserted"], [1, author, blob, [taken, ...]], ...]}
inline void write_session_json(const ConcurrentSession& s, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  auto put_string = [&](const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '"';
    std::fwrite(out.data(), 1, out.size(), f);
  };
  std::fprintf(f, "{\"authors\":%d,\"end\":", s.authors);
  put_string(s.end);
  std::fputs(",\"steps\":[", f);
  bool first = true;
  for (const SessionStep& step : s.steps) {
    if (!first) std::fputc(',', f);
    first = false;
    if (step.kind == SessionStep::Kind::edit) {
      std::fprintf(f, "[0,%u,%u,%u,%u,", step.author, step.pos, step.deleted, step.insert_pos);
      put_string(step.inserted);
      std::fputc(']', f);
    } else {
      std::fprintf(f, "[1,%u,%u,[", step.author, step.blob);
      for (std::size_t k = 0; k < step.taken.size(); ++k) std::fprintf(f, k ? ",%u" : "%u", step.taken[k]);
      std::fputs("]]", f);
    }
  }
  std::fputs("]}\n", f);
  if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

}  // namespace tw::bench
