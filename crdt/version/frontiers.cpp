#include "crdt/version/frontiers.h"

#include <algorithm>

#include "crdt/columnar/wire.h"
#include "crdt/common/fault.h"

namespace vorn {

std::string debug_text(const Frontiers& f) {
  // The heads come sorted by peer, one each: in (peer, counter) order.
  std::string out = "Frontiers(";
  bool first = true;
  for (const ID& id : f.heads()) {
    if (!first) out += ", ";
    first = false;
    out += to_string(id);
  }
  return out + ")";
}

namespace {

bool peer_before(const ID& head, PeerID peer) { return head.peer < peer; }

}  // namespace

Frontiers::List& Frontiers::own_list() {
  if (many_.use_count() > 1) many_ = std::make_shared<List>(*many_);
  return *many_;
}

// Restores the invariant that the shared form holds two or more heads.
void Frontiers::shrink() {
  if (!many_ || many_->size() >= 2) return;
  if (many_->size() == 1) one_ = many_->front();
  many_.reset();
}

std::vector<ID> Frontiers::ids() const {
  std::vector<ID> out;
  if (one_) out.push_back(*one_);
  if (many_) out = *many_;
  return out;
}

bool Frontiers::contains(const ID& id) const {
  if (one_) return *one_ == id;
  if (!many_) return false;
  auto it = std::lower_bound(many_->begin(), many_->end(), id.peer, peer_before);
  return it != many_->end() && *it == id;
}

void Frontiers::place(ID id) {
  auto it = std::lower_bound(many_->begin(), many_->end(), id.peer, peer_before);
  if (it != many_->end() && it->peer == id.peer) {
    if (it->counter >= id.counter) return;
    const auto at = it - many_->begin();
    own_list()[static_cast<std::size_t>(at)].counter = id.counter;
    return;
  }
  const auto at = it - many_->begin();
  List& list = own_list();
  list.insert(list.begin() + at, id);
}

void Frontiers::drop(ID id) {
  auto it = std::lower_bound(many_->begin(), many_->end(), id.peer, peer_before);
  if (it == many_->end() || *it != id) return;
  const auto at = it - many_->begin();
  List& list = own_list();
  list.erase(list.begin() + at);
}

void Frontiers::push(ID id) {
  if (many_) {
    place(id);
    return;
  }
  if (!one_) {
    one_ = id;
  } else if (one_->peer == id.peer) {
    one_->counter = std::max(one_->counter, id.counter);
  } else {
    many_ = std::make_shared<List>(one_->peer < id.peer ? List{*one_, id} : List{id, *one_});
    one_.reset();
  }
}

Frontiers Frontiers::from_ids(std::span<const ID> ids) {
  Frontiers f;
  for (const ID& id : ids) f.push(id);
  return f;
}

Frontiers Frontiers::from_id_list(std::span<const ID> ids) {
  Frontiers f;
  if (ids.empty()) return f;
  if (ids.size() == 1) return Frontiers(ids[0]);
  auto list = std::make_shared<List>(ids.begin(), ids.end());
  // By peer, the largest counter first, so that the first id of each peer is the one kept.
  std::sort(list->begin(), list->end(), [](const ID& a, const ID& b) {
    return a.peer != b.peer ? a.peer < b.peer : a.counter > b.counter;
  });
  list->erase(std::unique(list->begin(), list->end(), [](const ID& a, const ID& b) { return a.peer == b.peer; }),
              list->end());
  f.many_ = std::move(list);
  f.shrink();
  return f;
}

void Frontiers::remove(ID id) {
  if (one_) {
    if (*one_ == id) one_.reset();
    return;
  }
  if (!many_) return;
  drop(id);
  shrink();
}

bool operator==(const Frontiers& a, const Frontiers& b) {
  if (a.size() != b.size()) return false;
  check(a.many_.operator bool() == b.many_.operator bool(), "Frontiers of equal length in different forms");
  if (a.one_) return *a.one_ == *b.one_;
  if (!a.many_) return true;
  if (a.many_ == b.many_) return true;
  return *a.many_ == *b.many_;
}

void Frontiers::update_for_change(ID last, const Frontiers& deps) {
  if (size() == deps.size() && *this == deps) {
    *this = Frontiers(last);
    return;
  }
  if (!many_) {
    for (const ID d : deps.heads()) remove(d);
    push(last);
    return;
  }
  // The list keeps its form until the change's last id is in, so that a change continuing one
  // head of many edits the list in place (after one copy while it is shared).
  for (const ID d : deps.heads()) drop(d);
  place(last);
  shrink();
}

std::vector<std::uint8_t> Frontiers::encode() const {
  // The heads come sorted by peer, one each: the (peer, counter) order of the byte form.
  std::vector<std::uint8_t> out;
  out.reserve(1 + size() * 15);
  put_uleb(out, static_cast<std::uint64_t>(size()));
  for (const ID& id : heads()) {
    put_uleb(out, id.peer);
    put_uleb(out, static_cast<std::uint64_t>(zigzag32(id.counter)));
  }
  return out;
}

Result<Frontiers> Frontiers::decode(std::span<const std::uint8_t> bytes) {
  WireReader r(bytes);
  auto count = r.u64();
  if (!count) return fail(err::DecodeDataCorruptionError{});
  std::vector<ID> ids;
  // Each id takes at least two bytes: never reserve beyond what the input can hold.
  ids.reserve(std::min<std::uint64_t>(*count, r.remaining() / 2));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto peer = r.u64();
    if (!peer) return fail(err::DecodeDataCorruptionError{});
    auto counter = r.i32();
    if (!counter) return fail(err::DecodeDataCorruptionError{});
    ids.push_back({*peer, *counter});
  }
  if (!r.empty()) return fail(err::DecodeDataCorruptionError{});
  return from_id_list(ids);
}

}  // namespace vorn
