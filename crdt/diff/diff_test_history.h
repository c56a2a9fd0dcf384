// Shared by the tests of the diff calculators: a document's history built change by change in
// one op log, and random histories of three peers editing a list and a text concurrently, with
// a tracker fed operation by operation beside them as each peer made them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "crdt/diff/list_calculator.h"
#include "crdt/diff/richtext_calculator.h"
#include "crdt/oplog/op_log.h"

namespace vorn::diff_test {

class DiffHistory {
 public:
  DiffHistory()
      : list_(*log_.arena().register_container(ContainerID::root("l", {ContainerKind::List}))),
        text_(*log_.arena().register_container(ContainerID::root("t", {ContainerKind::Text}))),
        map_(*log_.arena().register_container(ContainerID::root("m", {ContainerKind::Map}))) {}

  OpLog& log() { return log_; }
  ContainerIdx list() const { return list_; }
  ContainerIdx text() const { return text_; }
  ContainerIdx map() const { return map_; }

  // A change of `peer` at its next counter over `deps`, one operation per content in order; the
  // change as stored.
  Change add(PeerID peer, const std::vector<ID>& deps, std::vector<std::pair<ContainerIdx, OpContent>> ops) {
    Change c;
    c.id = log_.next_id(peer);
    c.deps = Frontiers::from_ids(deps);
    for (const ID& d : deps) {
      if (auto l = log_.dag().get_lamport(d); l && *l) c.lamport = std::max(c.lamport, **l + 1);
    }
    Counter at = c.id.counter;
    for (auto& [container, content] : ops) {
      c.ops.push_back(ChangeOp{at, container, std::move(content)});
      at += c.ops.back().atom_len();
    }
    log_.insert_new_change(c, false);
    return c;
  }
  Change add_at(PeerID peer, const VersionVector& deps, std::vector<std::pair<ContainerIdx, OpContent>> ops) {
    auto f = log_.dag().vv_to_frontiers(deps);
    EXPECT_TRUE(f.has_value());
    return add(peer, f ? f->ids() : std::vector<ID>{}, std::move(ops));
  }

  OpContent text_insert(std::string_view s, std::uint32_t pos) {
    return ListOpContent{ListInsertText{log_.arena().append_text(s)->slice, static_cast<std::uint32_t>(s.size()), pos}};
  }
  static OpContent list_insert(std::vector<VornValue> values, std::uint64_t pos) {
    return ListOpContent{ListInsert{list_values_from_vec(std::move(values)), pos}};
  }
  static OpContent remove(ID first, std::int64_t pos, std::int64_t signed_len) {
    return ListOpContent{DeleteSpanWithId{first, DeleteSpan{pos, signed_len}}};
  }

  Bytes stored() {
    auto bytes = log_.change_store().encode_all(log_.dag().vv(), log_.dag().frontiers());
    EXPECT_TRUE(bytes.has_value());
    return bytes ? *bytes : Bytes();
  }

 private:
  OpLog log_;
  ContainerIdx list_, text_, map_;
};

// Feeds `calc` as an import does: started at the version `from` and `to` share, then given every
// operation of `container` above it, each at its version. Returns that shared version.
inline Result<VersionVector> feed_from_common_version(ContainerDiffCalculator& calc, OpLog& log, ContainerIdx container,
                                                      const VersionVector& from, const VersionVector& to) {
  auto from_heads = log.dag().vv_to_frontiers(from);
  auto to_heads = log.dag().vv_to_frontiers(to);
  if (!from_heads || !to_heads) return fail(!from_heads ? from_heads.error() : to_heads.error());
  auto walk = log.walk_from_common_ancestors(from, *from_heads, to, *to_heads);
  if (!walk) return fail(walk.error());
  const VersionVector base = walk->common_vv;
  if (auto r = calc.start_tracking(log, base, DiffMode::Import); !r) return fail(r.error());
  Status fed = replay_container_history(container, log, to, [&](VersionVector& v, const RichOp& op) -> Status {
    if (base.includes(op.id())) return {};
    return calc.apply_change(log, op, &v);
  });
  if (!fed) return fail(fed.error());
  return base;
}

// The ids of the visible units a tracker shows, in order, without the unknown run it starts with.
inline std::vector<ID> visible_ids(const Tracker& tracker) {
  std::vector<ID> out;
  tracker.rope().for_each([&](LeafIndex, const FugueSpan& s) {
    if (!s.status.is_active() || s.id.peer == kPeerIdMax) return;
    const ID first = s.real_id ? s.real_id->id() : ID{s.id.peer, s.id.counter};
    for (std::uint64_t k = 0; k < s.rle_len(); ++k) out.push_back(ID{first.peer, first.counter + static_cast<Counter>(k)});
  });
  return out;
}

// How many of the visible ids from `pos` on, up to `most`, follow each other as one peer's
// counters: a delete of up to that many units there names one span.
inline std::int64_t run_of_ids_at(const std::vector<ID>& shown, std::int64_t pos, std::int64_t most) {
  std::int64_t n = 1;
  while (n < most && pos + n < static_cast<std::int64_t>(shown.size()) && shown[pos + n].peer == shown[pos].peer &&
         shown[pos + n].counter == shown[pos].counter + n) {
    ++n;
  }
  return n;
}

// The value a random list history inserts for an id: the id itself, readable back.
inline VornValue value_of(ID id) { return VornValue::from_i64(static_cast<std::int64_t>(id.peer) * 1000000 + id.counter); }

// Three peers editing one list and one text, syncing now and then. `fed` trackers took every
// operation as its peer made it, at that peer's version.
class RandomHistory {
 public:
  static constexpr PeerID kPeers[3] = {11, 22, 33};

  explicit RandomHistory(unsigned seed) : rng_(seed) {}

  DiffHistory h;
  ListTracker fed_list;
  RichtextTracker fed_text;
  std::vector<VersionVector> versions{VersionVector{}};
  std::map<ID, char> letters;

  void run(int changes) {
    for (int i = 0; i < changes; ++i) step();
  }

  // The text at `version` as the op-by-op tracker shows it.
  std::string text_at(const VersionVector& version) {
    EXPECT_TRUE(fed_text.tracker->try_checkout(version, false).has_value());
    std::string out;
    for (const ID& id : visible_ids(*fed_text.tracker)) out += letters.at(id);
    return out;
  }
  std::vector<VornValue> list_at(const VersionVector& version) {
    EXPECT_TRUE(fed_list.tracker.try_checkout(version, false).has_value());
    std::vector<VornValue> out;
    for (const ID& id : visible_ids(fed_list.tracker)) out.push_back(value_of(id));
    return out;
  }

  VersionVector all() const {
    VersionVector v;
    for (const VersionVector& k : known_) v.merge(k);
    return v;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  void step() {
    const int who = pick(3);
    if (pick(4) == 0) known_[who].merge(known_[pick(3)]);
    VersionVector& at = known_[who];
    const PeerID peer = kPeers[who];
    const bool on_text = pick(2) == 0;
    Tracker& sim = on_text ? *fed_text.tracker : fed_list.tracker;
    ASSERT_TRUE(sim.try_checkout(at, false).has_value());
    const std::vector<ID> shown = visible_ids(sim);
    const auto len = static_cast<std::int64_t>(shown.size());
    OpContent content;
    std::vector<VornValue> values;
    std::string text;
    const ID first = log().next_id(peer);
    if (len > 0 && pick(3) == 0) {
      const std::int64_t pos = pick(static_cast<int>(len));
      const std::int64_t n = 1 + pick(static_cast<int>(run_of_ids_at(shown, pos, 3)));
      content = pick(2) == 0 ? DiffHistory::remove(shown[pos], pos, n) : DiffHistory::remove(shown[pos], pos + n - 1, -n);
    } else {
      const std::uint32_t pos = static_cast<std::uint32_t>(pick(static_cast<int>(len) + 1));
      const int n = 1 + pick(4);
      for (int k = 0; k < n; ++k) {
        const ID id{peer, first.counter + k};
        values.push_back(value_of(id));
        text.push_back(static_cast<char>('a' + pick(26)));
        letters[id] = text.back();
      }
      content = on_text ? h.text_insert(text, pos) : DiffHistory::list_insert(values, pos);
    }
    const Change c = h.add_at(peer, at, {{on_text ? h.text() : h.list(), std::move(content)}});
    const RichOp op = RichOp::borrowed(c.ops[0], peer, 0, c.lamport);
    if (on_text) {
      ASSERT_TRUE(feed_richtext_op(fed_text, op, log(), h.text(), false).has_value());
    } else {
      ASSERT_TRUE(feed_list_op(fed_list, op).has_value());
    }
    at.set(peer, c.id.counter + c.content_len());
    versions.push_back(at);
  }

  OpLog& log() { return h.log(); }

  std::mt19937 rng_;
  VersionVector known_[3];
};

}  // namespace vorn::diff_test
