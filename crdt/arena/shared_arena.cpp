/*
 * Keeps the registry of containers with their parent links, cached depths and text buffer.
 * Registration gives an id the next position in the table, and ids are not removed again. A parent
 * is taken from the stored links first, then from a lookup or a history loader that the owner may
 * set, and a parent found by the lookup is stored as a link. One mutex guards the tables and
 * another the text. A checkpoint together with the link journal lets rollback_to undo links and
 * text.
 */
#include "crdt/arena/shared_arena.h"

#include <limits>

#include "crdt/common/fault.h"
#include "crdt/common/id_codec.h"
#include "crdt/common/mergeable.h"

namespace vorn {

namespace {

// Both indexes are filled and searched with this code, so registering and finding must keep the
// same mask or a known id would be registered twice.
std::uint8_t key_code(const ContainerID& id) { return kind_byte_code(id.type) & 0x7F; }

VornError cycle_error(const std::optional<ContainerID>& id) {
  return VornError::unknown("InternalError: the parent links of " + (id ? "Some(" + to_string(*id) + ")" : std::string("None")) +
                            " form a cycle");
}

}  // namespace

// The state sits behind a shared pointer, which is why const methods can change it.
SharedArena::SharedArena() : s_(std::make_shared<State>()) {}

std::size_t SharedArena::NormalKeyHash::operator()(const NormalKey& k) const noexcept {
  // The counter passes through 32 unsigned bits first, so the sign of a negative one cannot spread
  // over the kind code in the upper half.
  const std::uint64_t low = static_cast<std::uint32_t>(k.counter) | (std::uint64_t{k.code} << 32);
  return static_cast<std::size_t>((k.peer ^ (low * 0x9E3779B97F4A7C15ull)) * 0xC2B2AE3D27D4EB4Full);
}

std::size_t SharedArena::RootKeyHash::operator()(RootKeyView k) const noexcept {
  return std::hash<std::string_view>{}(k.name) ^ (std::size_t{k.code} * 0x9E3779B97F4A7C15ull);
}

std::optional<ContainerIdx> SharedArena::find_unlocked(const Tables& t, const ContainerID& id) {
  const std::uint8_t code = key_code(id);
  if (id.is_root) {
    if (auto it = t.root_index.find(RootKeyView{code, id.name.as_str()}); it != t.root_index.end()) return it->second;
    return std::nullopt;
  }
  if (auto it = t.normal_index.find(NormalKey{id.peer, id.counter, code}); it != t.normal_index.end()) return it->second;
  return std::nullopt;
}

Result<ContainerIdx> SharedArena::register_unlocked(Tables& t, const ContainerID& id) {
  if (auto found = find_unlocked(t, id)) return *found;
  // Tested after the search, so a full arena still finds the ids it has. One more position would
  // not fit the handle's 27 bits and would run into the kind code.
  if (t.ids.size() >= kMaxContainers) {
    return fail(VornError::unknown("too many containers: an arena holds at most 134217728"));
  }
  const ContainerIdx idx = ContainerIdx::make(static_cast<std::uint32_t>(t.ids.size()), id.type);
  t.ids.push_back(id);
  // The release store comes after the id is in the table and pairs with the acquire load in
  // knows(), which takes no lock.
  t.registered.store(static_cast<std::uint32_t>(t.ids.size()), std::memory_order_release);
  if (!id.is_root) {
    t.normal_index.emplace(NormalKey{id.peer, id.counter, key_code(id)}, idx);
    // 0 means the depth is not known yet; known depths start at 1. Each id needs its slot here, at
    // the same position as in ids.
    t.depths.push_back(0);
    return idx;
  }
  t.root_index.emplace(RootKey{key_code(id), std::string(id.name.as_str())}, idx);
  t.roots.push_back(idx);
  // Some root ids name a parent within the id itself. Such a child has its parent registered along
  // with it, while a plain root is linked to no parent at depth 1.
  auto mergeable = parse_mergeable_child_id(id);
  if (!mergeable) {
    t.parent_links[idx] = std::nullopt;
    t.depths.push_back(1);
    return idx;
  }
  // The slot has to exist before the recursive call, which appends the parent's own slot;
  // otherwise depths and ids would fall out of step.
  t.depths.push_back(0);
  auto parent = register_unlocked(t, mergeable->parent);
  if (!parent) return parent;
  t.parent_links[idx] = *parent;
  t.depths[idx.position()] = child_depth(t.depths[parent->position()]);
  return idx;
}

Result<ContainerIdx> SharedArena::register_container(const ContainerID& id) const {
  std::unique_lock lock(s_->tables_mu);
  return register_unlocked(s_->tables, id);
}

std::optional<ContainerIdx> SharedArena::id_to_idx(const ContainerID& id) const {
  std::shared_lock lock(s_->tables_mu);
  return find_unlocked(s_->tables, id);
}

std::optional<ContainerID> SharedArena::idx_to_id(ContainerIdx idx) const {
  std::shared_lock lock(s_->tables_mu);
  // Compares the position only; the kind bits of the handle are not checked.
  if (idx.position() >= s_->tables.ids.size()) return std::nullopt;
  return s_->tables.ids[idx.position()];
}

bool SharedArena::knows(ContainerIdx idx) const {
  return idx.position() < s_->tables.registered.load(std::memory_order_acquire);
}

std::vector<ContainerIdx> SharedArena::roots() const {
  std::shared_lock lock(s_->tables_mu);
  return s_->tables.roots;
}

void SharedArena::set_link_unlocked(Tables& t, ContainerIdx child, std::optional<ContainerIdx> parent) {
  auto [it, fresh] = t.parent_links.try_emplace(child, parent);
  if (!fresh && it->second == parent) return;
  // Notes only the first change, and only for containers older than the journal. If a link goes
  // from A to B and then to C, A is what the journal keeps.
  if (t.journal_depth > 0 && child.position() < t.journal_floor && !t.links_before.contains(child)) {
    // The outer optional is empty when there was no link at all; an empty inner one records a link
    // to no parent. Rollback erases the first and restores the second.
    std::optional<std::optional<ContainerIdx>> before;
    if (!fresh) before.emplace(it->second);
    t.links_before.emplace(child, before);
  }
  it->second = parent;
}

void SharedArena::link_parent(ContainerIdx child, std::optional<ContainerIdx> parent) const {
  std::unique_lock lock(s_->tables_mu);
  Tables& t = s_->tables;
  set_link_unlocked(t, child, parent);
  // Both containers must be registered here, as the positions are used unchecked. A child linked
  // to no parent is at the top, at depth 1.
  t.depths[child.position()] = parent ? child_depth(t.depths[parent->position()]) : 1;
}

std::optional<std::optional<ContainerIdx>> SharedArena::parent_link(ContainerIdx idx) const {
  std::shared_lock lock(s_->tables_mu);
  auto it = s_->tables.parent_links.find(idx);
  if (it == s_->tables.parent_links.end()) return std::nullopt;
  return it->second;
}

ParentLookup SharedArena::get_parent(ContainerIdx idx) const {
  ContainerID id;
  std::shared_ptr<const StoredParentLookup> lookup;
  std::shared_ptr<const HistoryLoader> loader;
  auto answer = [](const std::optional<ContainerIdx>& link) {
    return link ? ParentLookup{ParentLookup::Kind::Parent, *link} : ParentLookup{ParentLookup::Kind::Root, {}};
  };
  {
    std::shared_lock lock(s_->tables_mu);
    // An index from another arena or past this one's table names no container here.
    if (idx.position() >= s_->tables.ids.size()) return {};
    id = s_->tables.ids[idx.position()];
    if (is_plain_root(id)) return {ParentLookup::Kind::Root, {}};
    if (auto it = s_->tables.parent_links.find(idx); it != s_->tables.parent_links.end()) return answer(it->second);
    // Copied out so that the callbacks run without the lock, which register_container and
    // link_parent below need for themselves. The shared pointers keep a callback alive even if it
    // is replaced during the call.
    lookup = s_->tables.stored_parent_lookup;
    loader = s_->tables.history_loader;
  }
  if (lookup) {
    if (auto parent_id = (*lookup)(id)) {
      auto parent = register_container(*parent_id);
      if (parent) {
        link_parent(idx, *parent);
        return {ParentLookup::Kind::Parent, *parent};
      }
    }
  }
  if (loader && !id.is_root) {
    // Any result other than 0 leaves the parent unknown. After 0 the link is read again, because
    // loading may have set it.
    if ((*loader)(*this, id.peer, id.counter) != 0) return {};
    if (auto link = parent_link(idx)) return answer(*link);
  }
  return {};
}

// Needs the tables locked exclusively, since it writes depths and may register parents. The stored
// lookup is called under that lock, so it must not call back into the arena. Returns 0 when the
// depth cannot be worked out.
std::uint16_t SharedArena::depth_unlocked(Tables& t, ContainerIdx start, std::size_t budget) {
  // Climb to a container of known depth, then fill the depths on the way back down.
  std::vector<ContainerIdx> chain;
  std::uint16_t depth = 0;
  ContainerIdx at = start;
  // The caller passes the number of containers as the budget, so a cycle ends the climb with depth
  // still 0.
  for (std::size_t step = 0; step <= budget; ++step) {
    if (t.depths[at.position()] != 0) {
      depth = t.depths[at.position()];
      break;
    }
    chain.push_back(at);
    auto it = t.parent_links.find(at);
    if (it != t.parent_links.end()) {
      if (!it->second) {
        depth = 1;
        // The top has its depth stored right here; left in the chain, it would be counted again as
        // its own child on the way down.
        chain.pop_back();
        t.depths[at.position()] = 1;
        break;
      }
      at = *it->second;
      continue;
    }
    const ContainerID& id = t.ids[at.position()];
    if (is_plain_root(id)) {
      chain.pop_back();
      t.depths[at.position()] = 1;
      depth = 1;
      break;
    }
    if (!t.stored_parent_lookup) return 0;
    auto parent_id = (*t.stored_parent_lookup)(id);
    if (!parent_id) return 0;
    auto parent = register_unlocked(t, *parent_id);
    if (!parent) return 0;
    at = *parent;
  }
  if (depth == 0) return 0;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    depth = child_depth(depth);
    if (depth == 0) return 0;
    t.depths[it->position()] = depth;
  }
  return depth;
}

// Answers from the cache if it can. Otherwise it first walks up through get_parent, which can look
// up or load missing links and takes the locks itself, and only then computes the depth under the
// exclusive lock. A result of 0 means unknown, and idx must be registered here.
Result<std::uint16_t> SharedArena::depth_of(ContainerIdx idx) const {
  {
    std::shared_lock lock(s_->tables_mu);
    if (const std::uint16_t d = s_->tables.depths[idx.position()]; d != 0) return d;
  }
  // Depths are 16-bit: a walk that has not ended after as many steps as a depth can count is
  // going round parent links that form a cycle.
  constexpr std::size_t kDepthWalkLimit = 65536;
  ContainerIdx at = idx;
  for (std::size_t step = 0;; ++step) {
    if (step >= kDepthWalkLimit) return fail(cycle_error(idx_to_id(idx)));
    std::optional<std::optional<ContainerIdx>> link;
    {
      std::shared_lock lock(s_->tables_mu);
      if (s_->tables.depths[at.position()] != 0) break;
      if (auto it = s_->tables.parent_links.find(at); it != s_->tables.parent_links.end()) link.emplace(it->second);
    }
    if (link) {
      if (!*link) break;
      at = **link;
      continue;
    }
    const ParentLookup p = get_parent(at);
    if (p.kind != ParentLookup::Kind::Parent) break;
    at = p.parent;
  }
  std::unique_lock lock(s_->tables_mu);
  return depth_unlocked(s_->tables, idx, s_->tables.ids.size());
}

// Visits idx itself first, then each parent up to the top. The lock is not held during a visit, so
// the callback may use the arena.
Status SharedArena::visit_ancestors(ContainerIdx idx, const std::function<void(ContainerIdx)>& visit) const {
  ContainerIdx at = idx;
  for (std::size_t step = 0;; ++step) {
    {
      std::shared_lock lock(s_->tables_mu);
      // Without a cycle the path cannot be longer than the number of containers. By the time this
      // error is returned, some containers have been visited more than once.
      if (step > s_->tables.ids.size()) return fail(cycle_error(s_->tables.ids[idx.position()]));
    }
    visit(at);
    const ParentLookup p = get_parent(at);
    if (p.kind == ParentLookup::Kind::Root) return {};
    if (p.kind == ParentLookup::Kind::Unknown) {
      std::shared_lock lock(s_->tables_mu);
      // With a history loader set, an unknown parent quietly ends the walk; without one it is an
      // error.
      if (s_->tables.history_loader) return {};
      return fail(VornError::unknown("InternalError: Parent is not registered"));
    }
    at = p.parent;
  }
}

void SharedArena::set_stored_parent_lookup(StoredParentLookup lookup) const {
  std::unique_lock lock(s_->tables_mu);
  // Makes a new object and does not assign to the old one, which get_parent may still be running.
  s_->tables.stored_parent_lookup = std::make_shared<const StoredParentLookup>(std::move(lookup));
}

void SharedArena::set_history_loader(HistoryLoader loader) const {
  std::unique_lock lock(s_->tables_mu);
  s_->tables.history_loader = std::make_shared<const HistoryLoader>(std::move(loader));
}

Result<StrAlloc> SharedArena::append_text(std::string_view text) const {
  std::lock_guard lock(s_->text_mu);
  // The sum is made in 64 bits, so it cannot wrap round and pass the comparison.
  if (std::uint64_t{s_->text.bytes_len()} + text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail(VornError::unknown("the document's text would pass 4 GiB"));
  }
  return s_->text.alloc(text);
}

// The locks are taken one after the other, so the two figures match only if nobody writes in
// between.
ArenaCheckpoint SharedArena::checkpoint() const {
  ArenaCheckpoint c;
  {
    std::shared_lock lock(s_->tables_mu);
    c.containers = s_->tables.ids.size();
  }
  std::lock_guard lock(s_->text_mu);
  c.text = s_->text.checkpoint();
  return c;
}

void SharedArena::reset_links_from(std::uint64_t count) const {
  std::unique_lock lock(s_->tables_mu);
  Tables& t = s_->tables;
  if (t.ids.size() <= count) return;
  // Drops a link if either end is late: with a count of 10, both 12 to 3 and 3 to 12 go. Root ids
  // keep theirs, because those are set on registration, which does nothing for an id already
  // known.
  std::erase_if(t.parent_links, [&](const auto& link) {
    const bool late = link.first.position() >= count || (link.second && link.second->position() >= count);
    return late && !t.ids[link.first.position()].is_root;
  });
  // Any cached depth may rest on a dropped link, so all are learnt again.
  std::fill(t.depths.begin(), t.depths.end(), 0);
}

// Indexes depend on the order of registration, so the ids' bytes are used, which compare across
// arenas.
std::set<std::vector<std::uint8_t>> alive_container_keys(const std::unordered_set<ContainerIdx>& alive,
                                                         const SharedArena& arena) {
  std::set<std::vector<std::uint8_t>> keys;
  for (ContainerIdx idx : alive) {
    auto id = arena.idx_to_id(idx);
    check(id.has_value(), "an alive container is registered");
#if !defined(__clang__) && __GNUC__ == 12
    // GCC 12's false positive: it gives the byte comparison of two vectors an impossible length.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
    keys.insert(container_id_to_bytes(*id));
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
  }
  return keys;
}

// Containers stay registered, so handles given out remain valid. Dropping late links cannot bring
// back a changed link between two old containers; the journal does that, so this must run before
// the outermost end_link_journal, which clears it.
void SharedArena::rollback_to(const ArenaCheckpoint& c) const {
  reset_links_from(c.containers);
  {
    std::unique_lock lock(s_->tables_mu);
    Tables& t = s_->tables;
    if (!t.links_before.empty()) {
      for (const auto& [child, before] : t.links_before) {
        if (before) t.parent_links[child] = *before;
        else t.parent_links.erase(child);
      }
      t.links_before.clear();
      // Depths below a restored link may have been learnt from the other one.
      std::fill(t.depths.begin(), t.depths.end(), 0);
    }
  }
  std::lock_guard lock(s_->text_mu);
  s_->text.truncate_to(c.text);
}

void SharedArena::begin_link_journal() const {
  std::unique_lock lock(s_->tables_mu);
  Tables& t = s_->tables;
  // Journals nest: only the outermost sets the floor, and its notes last until it ends.
  if (t.journal_depth++ == 0) t.journal_floor = t.ids.size();
}

void SharedArena::end_link_journal() const {
  std::unique_lock lock(s_->tables_mu);
  Tables& t = s_->tables;
  check(t.journal_depth > 0, "a link journal ends after it begins");
  if (--t.journal_depth == 0) t.links_before.clear();
}

std::pair<std::uint64_t, std::uint64_t> SharedArena::sizes() const {
  // Holds both locks, tables first. Other code that needs both must keep this order, or two
  // threads could block each other.
  std::shared_lock tables(s_->tables_mu);
  std::lock_guard text(s_->text_mu);
  return {s_->tables.ids.size(), s_->text.checkpoint().len};
}

Status check_op_positions(const ListOpContent& op) {
  // 1073741822, which is itself still accepted.
  constexpr std::uint64_t kLimit = (std::uint64_t{1} << 30) - 2;
  auto over = [](std::int64_t p) { return p < 0 || static_cast<std::uint64_t>(p) > kLimit; };
  std::string debug;
  bool bad = false;
  if (const auto* i = std::get_if<ListInsert>(&op)) {
    bad = i->pos > kLimit;
    debug = "Insert { pos: " + std::to_string(i->pos) + " }";
  } else if (const auto* t = std::get_if<ListInsertText>(&op)) {
    bad = t->pos > kLimit;
    debug = "InsertText { pos: " + std::to_string(t->pos) + ", unicode_len: " + std::to_string(t->unicode_len) + " }";
  } else if (const auto* d = std::get_if<DeleteSpanWithId>(&op)) {
    const auto& s = d->span;
    // A negative length counts back from pos: 10 with -3 covers 8 to 10, and 10 with 3 covers 10
    // to 12. Position 1 with -3 would start at -1 and is refused.
    const std::int64_t first = s.signed_len > 0 ? s.pos : s.pos + s.signed_len + 1;
    const std::int64_t last = s.signed_len > 0 ? s.pos + s.signed_len - 1 : s.pos;
    bad = over(first) || over(last);
    debug = "Delete(" + debug_text(*d) + ")";
  } else if (const auto* m = std::get_if<ListMoveOp>(&op)) {
    bad = m->from > kLimit || m->to > kLimit;
    debug = "Move { from: " + std::to_string(m->from) + ", to: " + std::to_string(m->to) + " }";
  } else if (const auto* st = std::get_if<StyleStart>(&op)) {
    bad = st->start > kLimit || st->end > kLimit;
    debug = "StyleStart { start: " + std::to_string(st->start) + ", end: " + std::to_string(st->end) + " }";
  }
  if (bad) return decode_error("Sequence op position is out of range: " + debug);
  return {};
}

}  // namespace vorn
