#include "crdt/version/frontiers.h"

#include <algorithm>

#include "crdt/columnar/wire.h"
#include "crdt/common/fault.h"

namespace vorn {

std::string debug_text(const Frontiers& f) {
  std::vector<ID> ids = f.ids();
  std::sort(ids.begin(), ids.end(), [](const ID& a, const ID& b) {
    return a.peer != b.peer ? a.peer < b.peer : a.counter < b.counter;
  });
  std::string out = "Frontiers(";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += to_string(ids[i]);
  }
  return out + ")";
}

Frontiers::Map& Frontiers::own_map() {
  if (many_.use_count() > 1) many_ = std::make_shared<Map>(*many_);
  return *many_;
}

// Restores the invariant that the shared form holds two or more heads.
void Frontiers::shrink() {
  if (!many_ || many_->size() >= 2) return;
  if (many_->size() == 1) one_ = ID{many_->begin()->first, many_->begin()->second};
  many_.reset();
}

std::vector<ID> Frontiers::ids() const {
  std::vector<ID> out;
  if (one_) out.push_back(*one_);
  if (many_) {
    out.reserve(many_->size());
    for (const auto& [p, c] : *many_) out.push_back({p, c});
  }
  return out;
}

bool Frontiers::contains(const ID& id) const {
  if (one_) return *one_ == id;
  if (!many_) return false;
  auto it = many_->find(id.peer);
  return it != many_->end() && it->second == id.counter;
}

void Frontiers::push(ID id) {
  if (many_) {
    auto& m = own_map();
    auto [it, inserted] = m.try_emplace(id.peer, id.counter);
    if (!inserted) it->second = std::max(it->second, id.counter);
    return;
  }
  if (!one_) {
    one_ = id;
  } else if (one_->peer == id.peer) {
    one_->counter = std::max(one_->counter, id.counter);
  } else {
    many_ = std::make_shared<Map>(Map{{one_->peer, one_->counter}, {id.peer, id.counter}});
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
  auto m = std::make_shared<Map>();
  for (const ID& id : ids) {
    auto [it, inserted] = m->try_emplace(id.peer, id.counter);
    if (!inserted) it->second = std::max(it->second, id.counter);
  }
  f.many_ = std::move(m);
  f.shrink();
  return f;
}

void Frontiers::remove(ID id) {
  if (one_) {
    if (*one_ == id) one_.reset();
    return;
  }
  if (!many_) return;
  auto it = many_->find(id.peer);
  if (it == many_->end() || it->second != id.counter) return;
  own_map().erase(id.peer);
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
  if (!(many_ && many_->size() > 8) && size() == deps.size() && *this == deps) {
    *this = Frontiers(last);
    return;
  }
  // A change continuing one head of many: the head's entry moves to the change's last id, placed
  // again as removing and pushing would place it, without giving its memory back and taking it
  // anew. Two heads are left to the general way: removing one shrinks them to the inline form.
  const ID* dep = deps.single();
  if (dep && many_ && many_->size() > 2 && dep->peer == last.peer) {
    auto it = many_->find(dep->peer);
    if (it != many_->end() && it->second == dep->counter) {
      // A map shared with a copy is copied first, and the head is found again in the copy.
      const bool shared = many_.use_count() != 1;
      Map& m = own_map();
      if (shared) it = m.find(dep->peer);
      auto node = m.extract(it);
      node.mapped() = last.counter;
      m.insert(std::move(node));
      return;
    }
  }
  for (const ID d : deps.heads()) remove(d);
  push(last);
}

std::vector<std::uint8_t> Frontiers::encode() const {
  std::vector<ID> sorted = ids();
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::uint8_t> out;
  out.reserve(1 + sorted.size() * 15);
  put_uleb(out, static_cast<std::uint64_t>(sorted.size()));
  for (const ID& id : sorted) {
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
