// Random histories of three peers editing a map, a list, a text, a tree, a movable list and a
// counter, made in one document: each edit is made at the version its peer knows (the document
// checked out there with detached editing on) and applied to the state as a local edit. The
// state each edit left is the reference. Every pair of versions is then checked out through the
// document, forward and back, and the state must equal the reference; so must the state of a
// new document given only a version's history.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crdt/doc/doc_core.h"
#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"
#include "crdt/oplog/import_pass.h"
#include "crdt/state/container_state.h"
#include "crdt/state/list_state.h"
#include "crdt/state/movable_list_state.h"
#include "crdt/state/tree_state.h"

namespace vorn {
namespace {

constexpr PeerID kConvergencePeers[3] = {101, 202, 303};

const ContainerID kConvergenceMap = ContainerID::root("m", {ContainerKind::Map});
const ContainerID kConvergenceList = ContainerID::root("l", {ContainerKind::List});
const ContainerID kConvergenceText = ContainerID::root("t", {ContainerKind::Text});
const ContainerID kTree = ContainerID::root("tr", {ContainerKind::Tree});
const ContainerID kMovable = ContainerID::root("ml", {ContainerKind::MovableList});
const ContainerID kCounter = ContainerID::root("c", {ContainerKind::Counter});

// The values of the six roots, as one list.
VornValue roots_value(VornDoc& doc) {
  VornValue::List out;
  // One lock covers all six reads, so the values belong to the same state. A failed read leaves a
  // default value in its place.
  auto cell = DocInternal::core(doc).state.lock_state();
  for (const ContainerID* id : {&kConvergenceMap, &kConvergenceList, &kConvergenceText, &kTree, &kMovable, &kCounter}) {
    auto idx = DocInternal::core(doc).arena.register_container(*id);
    EXPECT_TRUE(idx.has_value());
    auto value = cell->state.container_value(*idx);
    EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().to_string());
    out.push_back(value ? *value : VornValue());
  }
  return VornValue::list_from_vec(std::move(out));
}

// Reaches into the store for a container's decoded state. The store's unique_ptr keeps ownership
// and the state lock ends with this call, so callers take what they need from the pointer before
// they apply the next operation. S has to match the container's kind, or std::get throws.
template <class S>
S* state_of(VornDoc& doc, const ContainerID& id) {
  auto cell = DocInternal::core(doc).state.lock_state();
  auto idx = DocInternal::core(doc).arena.register_container(id);
  auto got = cell->store.get_decoded_state(*idx);
  EXPECT_TRUE(got.has_value());
  return std::get<std::unique_ptr<S>>(**got).get();
}

// Builds one random history and remembers the state at each version it passes. versions[i] and
// values[i] belong together: entry 0 is the empty document, and step() appends to both or to
// neither.
class PeerHistory {
 public:
  explicit PeerHistory(unsigned seed) : rng_(seed), doc_(*VornDoc::create()) {
    EXPECT_TRUE(doc_.start_auto_commit());
    doc_.set_detached_editing(true);
    versions.push_back(Frontiers());
    values.push_back(roots_value(doc_));
  }

  VornDoc& doc() { return doc_; }
  std::vector<Frontiers> versions;
  std::vector<VornValue> values;

  void run(int changes) {
    for (int i = 0; i < changes && !::testing::Test::HasFatalFailure(); ++i) step();
  }

 private:
  // Uniform over 0 to n - 1, so n must be at least 1; callers test a length for zero first or add
  // 1 to it.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  Frontiers heads(const VersionVector& v) { return *DocInternal::core(doc_).oplog.lock_oplog()->dag().vv_to_frontiers(v); }

  // Makes one commit as one peer. known_[who] contains all that this peer has written, since it is
  // only merged into or replaced by the version of the peer's own commit. The peer therefore
  // continues after its last counter and does not use an id twice.
  void step() {
    const int who = pick(3);
    // In about one step of three the peer learns what another knows, and its edits then follow
    // that peer's. Otherwise they may be concurrent with them. Drawing itself adds nothing.
    if (pick(3) == 0) known_[who].merge(known_[pick(3)]);
    const PeerID peer = kConvergencePeers[who];
    ASSERT_TRUE(doc_.checkout(heads(known_[who])));
    // With detached editing on, a checkout gives the document a new peer, so the intended one is
    // set after it and before the first edit.
    ASSERT_TRUE(doc_.set_peer_id(peer));
    const VersionVector before = doc_.oplog_vv();
    for (int n = 1 + pick(3); n > 0; --n) edit();
    ASSERT_TRUE(doc_.commit());
    // An edit can record nothing, as with a refused tree move or a list move with fewer than two
    // visible elements. If none of the edits recorded anything, there is no new version to keep.
    if (!(doc_.oplog_vv() == before)) {
      // The version of the state is used because the log also holds edits this peer has not seen.
      // Expanded to a vector, it is what the peer built on plus its new edits.
      const Frontiers now = doc_.state_frontiers();
      known_[who] = *DocInternal::core(doc_).oplog.lock_oplog()->dag().frontiers_to_vv(now).value();
      versions.push_back(now);
      values.push_back(roots_value(doc_));
    }
  }

  // Puts a raw operation into the open transaction without going through a handler. It locks the
  // slot itself, so a caller must not be holding it.
  Status apply(const ContainerID& id, RawOpContent content) {
    const ContainerIdx idx = *DocInternal::core(doc_).arena.register_container(id);
    auto slot = DocInternal::core(doc_).txn.lock_txn();
    if (!slot->has_value()) return fail(err::AutoCommitNotStarted{});
    return (*slot)->apply_local_op(idx, std::move(content), InsertTextHint{}, DocInternal::core(doc_));
  }

  void edit() {
    switch (pick(6)) {
      case 0: {
        static const char* const keys[] = {"a", "b", "c", "d"};
        MapSet set{InternalString(keys[pick(4)]), std::nullopt};
        if (pick(4) != 0) set.value = VornValue::from_i64(pick(1000));
        ASSERT_TRUE(apply(kConvergenceMap, RawOpContent{std::move(set)}));
        break;
      }
      case 1: {
        ListState* list = state_of<ListState>(doc_, kConvergenceList);
        const std::size_t len = list->len();
        if (len > 0 && pick(3) == 0) {
          const std::size_t pos = static_cast<std::size_t>(pick(static_cast<int>(len)));
          const IdFull id = list->get(pos).id;
          DeleteSpanWithId del{ID{id.peer, id.counter}, DeleteSpan{static_cast<std::int64_t>(pos), 1}};
          ASSERT_TRUE(apply(kConvergenceList, RawOpContent{RawListOp{del}}));
        } else {
          std::vector<VornValue> values;
          for (int k = 1 + pick(3); k > 0; --k) values.push_back(VornValue::from_i64(pick(100)));
          // The added 1 lets an insert land at the end: with len 4 the position is 0 to 4, and an
          // empty list gives 0.
          RawInsertValues ins{std::move(values), static_cast<std::uint64_t>(pick(static_cast<int>(len) + 1))};
          ASSERT_TRUE(apply(kConvergenceList, RawOpContent{RawListOp{std::move(ins)}}));
        }
        break;
      }
      case 2: {
        TextHandler text = *TextHandler::create(doc_, kConvergenceText);
        const std::uint64_t len = *text.len_unicode();
        auto slot = DocInternal::core(doc_).txn.lock_txn();
        ASSERT_TRUE(slot->has_value());
        if (len > 0 && pick(3) == 0) {
          const std::uint64_t pos = static_cast<std::uint64_t>(pick(static_cast<int>(len)));
          // The length is bounded by what follows pos: with len 5 and pos 4, min(3, 1) is 1 and n
          // is 1. As pos is below len, pick gets at least 1.
          const std::uint64_t n = 1 + static_cast<std::uint64_t>(pick(static_cast<int>(std::min<std::uint64_t>(3, len - pos))));
          ASSERT_TRUE(text.remove_with_txn(**slot, pos, n, PosType::Unicode));
        } else {
          std::string s;
          for (int k = 1 + pick(4); k > 0; --k) s.push_back(static_cast<char>('a' + pick(26)));
          ASSERT_TRUE(text.insert_with_txn(**slot, static_cast<std::uint64_t>(pick(static_cast<int>(len) + 1)), s,
                                           PosType::Unicode));
        }
        break;
      }
      case 3: tree_edit(); break;
      case 4: movable_edit(); break;
      default: ASSERT_TRUE(apply(kCounter, RawOpContent{static_cast<double>(pick(7) - 3)})); break;
    }
  }

  // Creates a node under a live node or the root, moves one, or deletes one; a move the tree
  // refuses (under itself or a descendant) records nothing.
  void tree_edit() {
    TreeState* tree = state_of<TreeState>(doc_, kTree);
    std::vector<TreeNodeEntry> entries;
    tree->nodes_depth_first(TreeParent::root(), entries);
    std::vector<TreeID> alive;
    for (const TreeNodeEntry& e : entries) alive.push_back(e.id);
    auto position = [&] {
      return std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x20 + pick(0xC0)), static_cast<std::uint8_t>(pick(256))};
    };
    auto parent = [&]() -> std::optional<TreeID> {
      if (alive.empty() || pick(3) == 0) return std::nullopt;
      return alive[static_cast<std::size_t>(pick(static_cast<int>(alive.size())))];
    };
    const int what = alive.empty() ? 0 : pick(3);
    auto op = std::make_shared<TreeOp>();
    if (what == 0) {
      // A created node is named by the id of the operation that creates it, so the transaction's
      // next counter is read just before. The lock lasts only for this if statement, because
      // apply() locks the slot again.
      Counter at = 0;
      if (auto slot = DocInternal::core(doc_).txn.lock_txn(); slot->has_value()) at = (*slot)->next_counter();
      *op = TreeOp{TreeOp::Kind::Create, TreeID{doc_.peer_id(), at}, parent(), position()};
    } else {
      // parent() may return this same node or one below it. That is why the result of apply() is
      // dropped at the end; step() notices when nothing was recorded.
      const TreeID target = alive[static_cast<std::size_t>(pick(static_cast<int>(alive.size())))];
      if (what == 1) {
        *op = TreeOp{TreeOp::Kind::Move, target, parent(), position()};
      } else {
        *op = TreeOp{TreeOp::Kind::Delete, target, std::nullopt, {}};
      }
    }
    (void)apply(kTree, RawOpContent{std::shared_ptr<const TreeOp>(std::move(op))});
  }

  // Inserts, deletes, moves or sets at user indices turned into slot indices.
  void movable_edit() {
    MovableListState* list = state_of<MovableListState>(doc_, kMovable);
    const std::vector<MovableSlot> slots = list->slots();
    std::vector<std::size_t> shown;  // op index of each visible slot
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].pointed_by) shown.push_back(i);
    }
    // Operations count hidden slots too. If slots 0 and 2 are visible and 1 is not, shown is {0,
    // 2}: user index 1 becomes 2, and user index 2, one past the last, becomes 3, the end of all
    // slots.
    const auto op_index = [&](std::size_t user) { return user < shown.size() ? shown[user] : slots.size(); };
    const int what = shown.empty() ? 0 : pick(4);
    const std::size_t u = shown.empty() ? 0 : static_cast<std::size_t>(pick(static_cast<int>(shown.size())));
    if (what == 0) {
      std::vector<VornValue> values{VornValue::from_i64(pick(100))};
      const std::size_t at = op_index(static_cast<std::size_t>(pick(static_cast<int>(shown.size()) + 1)));
      ASSERT_TRUE(apply(kMovable, RawOpContent{RawListOp{RawInsertValues{std::move(values), at}}}));
    } else if (what == 1) {
      const MovableSlot& s = slots[shown[u]];
      // A delete names the id of the slot, while a move or a set names the element through
      // pointed_by. Positions are slot indices in both deletes and moves.
      DeleteSpanWithId del{ID{s.id.peer, s.id.counter}, DeleteSpan{static_cast<std::int64_t>(shown[u]), 1}};
      ASSERT_TRUE(apply(kMovable, RawOpContent{RawListOp{del}}));
    } else if (what == 2) {
      if (shown.size() < 2) return;
      // Draws a destination other than u by leaving a gap at u. With three visible elements and u
      // at 1, a draw of 0 stays 0 and a draw of 1 becomes 2.
      std::size_t v = static_cast<std::size_t>(pick(static_cast<int>(shown.size()) - 1));
      if (v >= u) ++v;
      ListMoveOp move{static_cast<std::uint32_t>(shown[u]), *slots[shown[u]].pointed_by,
                      static_cast<std::uint32_t>(shown[v])};
      ASSERT_TRUE(apply(kMovable, RawOpContent{RawListOp{move}}));
    } else {
      ListSetOp set{*slots[shown[u]].pointed_by, VornValue::from_i64(1000 + pick(100))};
      ASSERT_TRUE(apply(kMovable, RawOpContent{RawListOp{std::move(set)}}));
    }
  }

  std::mt19937 rng_;
  VornDoc doc_;
  VersionVector known_[3];
};

// A new document holding only the history of `version`, its state computed from that history.
VornValue value_from_history_alone(VornDoc& source, const Frontiers& version) {
  auto vv = DocInternal::core(source).oplog.lock_oplog()->dag().frontiers_to_vv(version);
  EXPECT_TRUE(vv && *vv);
  auto blob = source.export_with_mode({ExportMode::UpdatesInRange{(**vv).spans_from_zero()}});
  EXPECT_TRUE(blob.has_value());
  VornDoc fresh = *VornDoc::create();
  {
    // The blob goes straight into the operation log, past the document's own import, so nothing
    // here applies it to the state. Closing the block releases the log before the calls on fresh
    // below.
    auto parsed = read_export_header(*blob, true);
    EXPECT_TRUE(parsed.has_value());
    auto log = DocInternal::core(fresh).oplog.lock_oplog();
    EXPECT_TRUE(import_blob_as_updates(*log, *parsed).has_value());
  }
  EXPECT_EQ(fresh.oplog_frontiers(), version);
  // Attaching has to carry the state from the empty version to the latest, so the value comes from
  // the history, with no local edit involved.
  Status attached = fresh.attach();
  EXPECT_TRUE(attached) << attached.error().to_string();
  return roots_value(fresh);
}

TEST(DocCheckoutConvergence, EveryPairOfVersionsChecksOutToTheStateItsEditsLeft) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    PeerHistory h(seed);
    h.run(18);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::size_t n = h.versions.size();
    ASSERT_GT(n, 10u);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(value_from_history_alone(h.doc(), h.versions[i]), h.values[i])
          << "seed " << seed << " version " << debug_text(h.versions[i]) << ": "
          << debug_text(value_from_history_alone(h.doc(), h.versions[i])) << " vs " << debug_text(h.values[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        // Going to i and then to j makes the move i to j start from a state already checked at i.
        // The next pair's move to i starts from this j, which adds the way back. The pairs with i
        // equal to j check that staying in place changes nothing.
        for (const std::size_t k : {i, j}) {
          ASSERT_TRUE(h.doc().checkout(h.versions[k]));
          const VornValue got = roots_value(h.doc());
          ASSERT_EQ(got, h.values[k]) << "seed " << seed << " from " << debug_text(h.versions[i]) << " to "
                                      << debug_text(h.versions[j]) << ": " << debug_text(got) << " vs "
                                      << debug_text(h.values[k]);
        }
      }
    }
    ASSERT_TRUE(h.doc().attach());
  }
}

}  // namespace
}  // namespace vorn
