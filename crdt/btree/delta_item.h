// Items of the delta ropes: keep `len` units (Retain), or insert a value's units and then delete
// `delete` units (Replace). One template serves list, text and rich-text deltas; the payload
// type `P` brings the value's rules:
//   P::Value, P::Attr;  static std::uint64_t units(const Value&);
//   static bool can_join(const Value& l, const Value& r);  static void join(Value& l, Value&& r);
//   static Value cut(Value& v, std::uint64_t offset);     keeps [0, offset), returns the rest
//   static Value empty();                                  the value of a pure deletion
//   static bool insert_at(Value& into, std::uint64_t offset, Value&& v);  in place, or false
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "crdt/btree/caches.h"
#include "crdt/common/fault.h"

namespace vorn {

template <class P>
struct DeltaItem {
  using Value = typename P::Value;
  using Attr = typename P::Attr;
  struct Retain {
    std::uint64_t len = 0;
    Attr attr{};
  };
  struct Replace {
    Value value;
    Attr attr{};
    std::uint64_t del = 0;
  };
  std::variant<Retain, Replace> item;

  static DeltaItem retain(std::uint64_t len, Attr attr = {}) { return DeltaItem{Retain{len, std::move(attr)}}; }
  static DeltaItem replace(Value v, std::uint64_t del = 0, Attr attr = {}) {
    return DeltaItem{Replace{std::move(v), std::move(attr), del}};
  }
  bool is_retain() const { return item.index() == 0; }
  Retain& as_retain() { return std::get<0>(item); }
  const Retain& as_retain() const { return std::get<0>(item); }
  Replace& as_replace() { return std::get<1>(item); }
  const Replace& as_replace() const { return std::get<1>(item); }

  std::uint64_t rle_len() const {
    if (is_retain()) return as_retain().len;
    return P::units(as_replace().value) + as_replace().del;
  }
  DeltaLen elem_cache() const {
    if (is_retain()) {
      auto l = static_cast<std::int64_t>(as_retain().len);
      return DeltaLen{l, l};
    }
    auto data = static_cast<std::int64_t>(P::units(as_replace().value));
    return DeltaLen{data, data + static_cast<std::int64_t>(as_replace().del)};
  }
  DeltaLen::Diff new_elem_diff() const {
    DeltaLen c = elem_cache();
    return DeltaLen::Diff{c.a, c.b};
  }
  bool can_join(const DeltaItem& right) const {
    if (is_retain() != right.is_retain()) return false;
    if (is_retain()) return as_retain().attr == right.as_retain().attr;
    return as_replace().attr == right.as_replace().attr && P::can_join(as_replace().value, right.as_replace().value);
  }
  void join_back(DeltaItem&& right) {
    if (!can_join(right)) fault("a join refused by the join test");
    if (is_retain()) {
      as_retain().len += right.as_retain().len;
      return;
    }
    P::join(as_replace().value, std::move(right.as_replace().value));
    as_replace().del += right.as_replace().del;
  }
  void join_front(DeltaItem&& left) {
    if (!left.can_join(*this)) fault("a join refused by the join test");
    if (is_retain()) {
      as_retain().len += left.as_retain().len;
      return;
    }
    Value v = std::move(left.as_replace().value);
    P::join(v, std::move(as_replace().value));
    as_replace().value = std::move(v);
    as_replace().del += left.as_replace().del;
  }
  DeltaItem cut_at(std::uint64_t offset) {
    if (is_retain()) {
      Retain& r = as_retain();
      DeltaItem right = retain(r.len - offset, r.attr);
      r.len = offset;
      return right;
    }
    Replace& r = as_replace();
    std::uint64_t units = P::units(r.value);
    if (offset < units) {
      // The values divide; the whole deletion goes with the right part.
      Value rest = P::cut(r.value, offset);
      DeltaItem right = replace(std::move(rest), r.del, r.attr);
      r.del = 0;
      return right;
    }
    std::uint64_t kept = offset - units;
    DeltaItem right = replace(P::empty(), r.del - kept, Attr{});
    r.del = kept;
    return right;
  }
  std::optional<DeltaItem> absorb_at(std::uint64_t offset, DeltaItem&& e) {
    if (is_retain() && e.is_retain() && as_retain().attr == e.as_retain().attr) {
      as_retain().len += e.as_retain().len;
      return std::nullopt;
    }
    if (!is_retain() && !e.is_retain()) {
      Replace& l = as_replace();
      Replace& r = e.as_replace();
      if (P::units(l.value) == 0 && P::units(r.value) == 0) {
        l.del += r.del;
        return std::nullopt;
      }
      if (l.attr == r.attr && offset <= P::units(l.value) && P::insert_at(l.value, offset, std::move(r.value))) {
        l.del += r.del;
        return std::nullopt;
      }
    }
    return std::move(e);
  }
  std::string debug() const {
    if (is_retain()) return "Retain { len: " + std::to_string(as_retain().len) + " }";
    return "Replace { units: " + std::to_string(P::units(as_replace().value)) +
           ", delete: " + std::to_string(as_replace().del) + " }";
  }
};

}  // namespace vorn
