// The document's one arena: a compact `ContainerIdx` for every container id met, with each
// container's parent link and cached depth, and the text arena holding every inserted text.
// Copies of a `SharedArena` share one arena. Registrations are never undone; a rollback forgets
// links and depths learnt since a checkpoint and cuts the text back.
//
// Locks: the tables (shared for lookups) and the text mutex; when both are held the tables come
// first. Discovery hooks run with no arena lock held.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crdt/arena/container_idx.h"
#include "crdt/arena/str_arena.h"
#include "crdt/common/error.h"
#include "crdt/text/list_op.h"

namespace vorn {

struct ChangeOp;
struct RawOpContent;

struct ArenaCheckpoint {
  StrArenaCheckpoint text;
  std::uint64_t containers = 0;
};

// The depth of a child of a container at depth `parent`: unknown (0) below an unknown depth, and
// past the largest depth.
inline std::uint16_t child_depth(std::uint16_t parent) {
  return parent != 0 && parent < 0xFFFF ? static_cast<std::uint16_t>(parent + 1) : 0;
}

struct ParentLookup {
  enum class Kind : std::uint8_t { Root, Parent, Unknown };
  Kind kind = Kind::Unknown;
  ContainerIdx parent;
  friend bool operator==(const ParentLookup&, const ParentLookup&) = default;
};

class SharedArena {
 public:
  // A container's parent from its stored state, when the state store knows it.
  using StoredParentLookup = std::function<std::optional<ContainerID>(const ContainerID&)>;
  // Loads the change holding an operation: 0 found and parsed, 1 not there, 2 damaged.
  using HistoryLoader = std::function<std::uint8_t(const SharedArena&, PeerID, Counter)>;

  SharedArena();

  // The container's index, registering it when new. More than 2^27 containers do not fit the
  // index: an error rather than a wrapped index.
  Result<ContainerIdx> register_container(const ContainerID& id) const;
  std::optional<ContainerIdx> id_to_idx(const ContainerID& id) const;
  std::optional<ContainerID> idx_to_id(ContainerIdx idx) const;
  // Whether the index names a registered container: `idx_to_id` answers for it, without
  // building the id.
  bool knows(ContainerIdx idx) const;
  std::vector<ContainerIdx> roots() const;
  // Whether both handles lead to one arena (one document's).
  bool same_arena(const SharedArena& other) const { return s_ == other.s_; }

  // Records `child`'s parent (none for a root) and its depth from the parent's.
  void link_parent(ContainerIdx child, std::optional<ContainerIdx> parent) const;
  std::optional<std::optional<ContainerIdx>> parent_link(ContainerIdx idx) const;
  ParentLookup get_parent(ContainerIdx idx) const;
  // 1 for a root; 0 when a link on the way is unknown. Parent links that form a cycle (only
  // crafted stored data makes one) are an error.
  Result<std::uint16_t> depth_of(ContainerIdx idx) const;
  // Calls `visit` with the container and each ancestor, nearest first, stopping quietly at an
  // unknown parent when a history loader is installed.
  Status visit_ancestors(ContainerIdx idx, const std::function<void(ContainerIdx)>& visit) const;

  void set_stored_parent_lookup(StoredParentLookup lookup) const;
  void set_history_loader(HistoryLoader loader) const;

  // The slice of the appended bytes and the Unicode range they take. Text beyond 4 GiB does not
  // fit 32-bit offsets: an error.
  Result<StrAlloc> append_text(std::string_view text) const;
  // The stored form of an edit's operation: inserted text appended to the text arena, borrowed
  // values copied (shared payloads shared), everything else taken over. Fails only when the text
  // would pass the arena's 4 GiB.
  Result<ChangeOp> stored_op_from_raw(RawOpContent raw, Counter counter, ContainerIdx container) const;

  // Forgets the parent links of normal containers that involve a container registered at or
  // after the first `count` (roots keep theirs) and every cached depth; nothing when no container
  // came after them. Registrations stay.
  void reset_links_from(std::uint64_t count) const;

  ArenaCheckpoint checkpoint() const;
  // Cuts the text back, forgets what `reset_links_from` forgets and, while a link journal is
  // open, gives the containers registered before it the links they had when it opened.
  void rollback_to(const ArenaCheckpoint& checkpoint) const;
  // Between these two (they nest), the first change to the link of a container registered
  // before the outermost begin keeps the link it had: an import can re-link a container the
  // document knew, and a refused one must leave every link as it found it.
  void begin_link_journal() const;
  void end_link_journal() const;
  // (registered containers, text bytes)
  std::pair<std::uint64_t, std::uint64_t> sizes() const;

 private:
  // What tells containers apart: the kind code without its top bit, then a normal container's
  // peer and counter or a root's whole name. Roots are found by a view of their name, so a
  // look-up builds no key.
  struct NormalKey {
    PeerID peer = 0;
    Counter counter = 0;
    std::uint8_t code = 0;
    friend bool operator==(const NormalKey&, const NormalKey&) = default;
  };
  struct NormalKeyHash {
    std::size_t operator()(const NormalKey& k) const noexcept;
  };
  struct RootKeyView {
    std::uint8_t code = 0;
    std::string_view name;
    friend bool operator==(const RootKeyView&, const RootKeyView&) = default;
  };
  struct RootKey {
    std::uint8_t code = 0;
    std::string name;
    operator RootKeyView() const { return {code, name}; }  // NOLINT: looked up by its view
  };
  struct RootKeyHash {
    using is_transparent = void;
    std::size_t operator()(RootKeyView k) const noexcept;
  };
  struct RootKeyEq {
    using is_transparent = void;
    bool operator()(RootKeyView a, RootKeyView b) const noexcept { return a == b; }
  };
  struct Tables {
    std::vector<ContainerID> ids;
    std::vector<std::uint16_t> depths;
    std::vector<ContainerIdx> roots;
    std::unordered_map<NormalKey, ContainerIdx, NormalKeyHash> normal_index;
    std::unordered_map<RootKey, ContainerIdx, RootKeyHash, RootKeyEq> root_index;
    // `ids.size()`, raised under the lock as each container registers and never lowered
    // (registrations are never undone), so that `knows` reads it without the lock.
    std::atomic<std::uint32_t> registered{0};
    std::unordered_map<ContainerIdx, std::optional<ContainerIdx>> parent_links;
    std::shared_ptr<const StoredParentLookup> stored_parent_lookup;
    std::shared_ptr<const HistoryLoader> history_loader;
    // The open link journal: how many begins are open, the containers registered before the
    // first, and the link each of those had before it first changed (none: it had no link).
    int journal_depth = 0;
    std::uint64_t journal_floor = 0;
    std::unordered_map<ContainerIdx, std::optional<std::optional<ContainerIdx>>> links_before;
  };
  struct State {
    mutable std::shared_mutex tables_mu;
    Tables tables;
    mutable std::mutex text_mu;
    StrArena text;
  };

  static Result<ContainerIdx> register_unlocked(Tables& t, const ContainerID& id);
  // The index of a registered container; none for one not registered.
  static std::optional<ContainerIdx> find_unlocked(const Tables& t, const ContainerID& id);
  static void set_link_unlocked(Tables& t, ContainerIdx child, std::optional<ContainerIdx> parent);
  static std::uint16_t depth_unlocked(Tables& t, ContainerIdx idx, std::size_t budget);

  std::shared_ptr<State> s_;
};

// The key bytes of every container in `alive`, in byte order.
std::set<std::vector<std::uint8_t>> alive_container_keys(const std::unordered_set<ContainerIdx>& alive,
                                                         const SharedArena& arena);

// List and text operations written into change blocks keep positions at or below 2^30 − 2:
// DecodeError "Sequence op position is out of range: " + the operation's debug form.
Status check_op_positions(const ListOpContent& op);

}  // namespace vorn
