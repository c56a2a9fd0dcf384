// Typed histories of one text for the document benchmarks: the recorded typing of a LaTeX paper
// (the shared editing traces' automerge-paper, one keystroke per edit) typed again after its own
// end until it holds the wanted number of operations, by three peers taking turns of 50
// keystrokes; and documents grown to a wanted size by the three peers pasting the paper's lines
// at random places. A history is kept as its plain operations (what a record-per-operation dump
// writes) and committed edit by edit into a document whose peer changes at every turn, so that
// the document's history is what three peers syncing after every turn hold: every change
// depends on the one before it, whoever made it.
#pragma once

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/editing_trace.h"
#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"

namespace tw::bench {

using vorn::PeerID;
using vorn::Status;
using vorn::TextHandler;
using vorn::VornDoc;

inline constexpr std::size_t kTurn = 50;
inline constexpr vorn::PeerID kPeers[3] = {0x1B7C'05D2'9E31'44A0ULL, 0x6F02'A9C4'1D58'B713ULL, 0xC3E8'7710'52AF'0D96ULL};

// One edit of a history and the operation ids it takes.
struct PlainOp {
  std::uint8_t peer = 0;  // index into kPeers
  std::int32_t counter = 0;
  std::uint32_t lamport = 0;
  std::uint32_t pos = 0;
  std::uint32_t deleted = 0;
  std::string inserted;
};

inline std::uint32_t code_points(const std::string& s) {
  std::uint32_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Turns edits into the history's operations: each peer's counters run on from its last edit,
// and every edit follows the one before it (Lamport = operations so far).
class HistoryBuilder {
 public:
  void add(std::uint8_t peer, std::uint32_t pos, std::uint32_t deleted, std::string inserted) {
    const std::uint32_t n = deleted + code_points(inserted);
    ops_.push_back({peer, next_[peer], lamport_, pos, deleted, std::move(inserted)});
    next_[peer] += static_cast<std::int32_t>(n);
    lamport_ += n;
  }
  std::int64_t atoms() const { return lamport_; }
  std::vector<PlainOp> take() { return std::move(ops_); }

 private:
  std::vector<PlainOp> ops_;
  std::int32_t next_[3] = {0, 0, 0};
  std::uint32_t lamport_ = 0;
};

inline const std::vector<TracePatch>& paper() {
  static const std::vector<TracePatch> p = tw::bench::load_editing_trace("automerge-paper.json.gz");
  return p;
}

// The first `n` operations of the paper typed again and again after its own end, dealt over the
// three peers in turns.
inline std::vector<PlainOp> typing_history(std::int64_t n) {
  HistoryBuilder h;
  std::uint32_t base = 0, len = 0;
  std::size_t keystroke = 0;
  while (h.atoms() < n) {
    for (const TracePatch& p : paper()) {
      if (h.atoms() >= n) break;
      const auto peer = static_cast<std::uint8_t>(keystroke++ / kTurn % 3);
      h.add(peer, base + p.pos, p.deleted, p.inserted);
      len = len - p.deleted + code_points(p.inserted);
    }
    base = len;
  }
  return h.take();
}

// A document of at least `bytes` bytes: the peers take turns pasting the paper's lines at random
// line starts, and every tenth paste cuts 20 characters somewhere.
inline std::vector<PlainOp> pasted_history(std::size_t bytes) {
  static const std::vector<std::string> lines = [] {
    std::string text;
    for (const TracePatch& p : paper()) text.erase(p.pos, p.deleted).insert(p.pos, p.inserted);
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      out.push_back(text.substr(at, end - at));
      at = end;
    }
    return out;
  }();
  std::mt19937 rng(7);
  HistoryBuilder h;
  std::size_t len = 0, step = 0;
  while (len < bytes) {
    const auto peer = static_cast<std::uint8_t>(step / 5 % 3);
    if (++step % 10 == 0 && len > 40) {
      const auto pos = static_cast<std::uint32_t>(rng() % (len - 20));
      h.add(peer, pos, 20, "");
      len -= 20;
      continue;
    }
    const std::string& line = lines[step % lines.size()];
    const auto pos = static_cast<std::uint32_t>(len == 0 ? 0 : rng() % (len + 1));
    h.add(peer, pos, 0, line);
    len += line.size();
  }
  return h.take();
}

inline void must(const Status& s, const char* what) {
  if (!s) throw std::runtime_error(std::string(what) + ": " + s.error().to_string());
}

// The value of `r`; its error stops the program.
template <class T>
T take(vorn::Result<T> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().to_string());
  return std::move(*r);
}

// The history committed edit by edit into a new document, the peer changing at each turn.
inline VornDoc commit_history(const std::vector<PlainOp>& ops) {
  auto created = VornDoc::create();
  if (!created) throw std::runtime_error(created.error().to_string());
  VornDoc doc = std::move(*created);
  must(doc.set_peer_id(kPeers[ops.empty() ? 0 : ops[0].peer]), "peer");
  must(doc.start_auto_commit(), "auto-commit");
  auto handler = TextHandler::root(doc, "text");
  if (!handler) throw std::runtime_error(handler.error().to_string());
  PeerID current = doc.peer_id();
  for (const PlainOp& op : ops) {
    if (kPeers[op.peer] != current) must(doc.set_peer_id(current = kPeers[op.peer]), "peer");
    if (op.deleted) must(handler->remove(op.pos, op.deleted), "remove");
    if (!op.inserted.empty()) must(handler->insert(op.pos, op.inserted), "insert");
    must(doc.commit(), "commit");
  }
  return doc;
}

inline std::string text_of(const VornDoc& doc) {
  auto handler = TextHandler::root(doc, "text");
  if (!handler) throw std::runtime_error(handler.error().to_string());
  auto text = handler->to_string();
  if (!text) throw std::runtime_error(text.error().to_string());
  return *text;
}

inline std::vector<std::uint8_t> export_as(VornDoc& doc, const vorn::ExportMode& mode) {
  auto blob = doc.export_with_mode(mode);
  if (!blob) throw std::runtime_error("export: " + blob.error().to_string());
  return std::move(*blob);
}
inline const vorn::ExportMode kSnapshot{vorn::ExportMode::Snapshot{}};
inline const vorn::ExportMode kUpdates{vorn::ExportMode::Updates{vorn::VersionVector{}}};

}  // namespace tw::bench
