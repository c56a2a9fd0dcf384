/*
 * Frees, compares, prints and hashes dynamic values, hands out the shared empty payloads, and
 * turns doubles and byte keys into text. The nested walks keep an explicit vector of pending
 * items, so depth costs heap rather than call stack. Release begins in the destructor of a
 * record's last handle, which reaches `release_list` or `release_map`; these move the children
 * into a vector that `drop_work_list` drains. Comparing and hashing must stay in step: values that
 * `operator==` treats as equal have to feed the same words to the hasher.
 */
#include "crdt/common/value.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "crdt/common/id_codec.h"

namespace vorn {
namespace detail {

// Each element is moved into a local before its children are pushed, since pushing may reallocate
// the vector. `release_last` returns a record only to its last holder; for any other holder the
// count just falls and the children stay where they are.
void drop_work_list(std::vector<VornValue>& work) {
  while (!work.empty()) {
    VornValue v = std::move(work.back());
    work.pop_back();
    if (auto* l = std::get_if<6>(&v.payload_)) {
      if (auto* r = l->release_last()) {
        // Moving a child out leaves a null handle in the record, so the delete below cannot start
        // a nested release.
        for (auto& x : r->value) work.push_back(std::move(x));
        delete r;
      }
    } else if (auto* m = std::get_if<7>(&v.payload_)) {
      if (auto* r = m->release_last()) {
        for (auto& [k, x] : r->value) work.push_back(std::move(x));
        delete r;
      }
    }
    // What is left of v holds no list or map content, so its release does not recurse.
  }
}

void release_list(VornListValue::Record* r) {
  std::vector<VornValue> work = std::move(r->value);
  delete r;
  drop_work_list(work);
}

void release_map(VornMapValue::Record* r) {
  std::vector<VornValue> work;
  work.reserve(r->value.size());
  // Only the values can nest, so only they go on the work list; the keys die with the record.
  for (auto& [k, v] : r->value) work.push_back(std::move(v));
  delete r;
  drop_work_list(work);
}

}  // namespace detail

namespace {

// Process-wide payloads: made once, never freed (their count never reaches zero).
const VornListValue& empty_list_payload() {
  static const VornListValue* p = new VornListValue(VornValue::List{});
  return *p;
}
const VornMapValue& empty_map_payload() {
  static const VornMapValue* p = new VornMapValue(VornValue::Map{});
  return *p;
}

}  // namespace

// Returns a copy of the static handle. The static keeps its own count, so taking the content out
// of such a value copies it and never empties the shared payload.
VornValue VornValue::empty_list() { return from_list(empty_list_payload()); }
VornValue VornValue::empty_map() { return from_map(empty_map_payload()); }
VornBinaryValue VornValue::default_fractional_index() {
  static const VornBinaryValue* p = new VornBinaryValue(Bytes{0x80});
  return *p;
}

VornValue VornValue::map_from_entries(Map m) {
  Map fresh;
  fresh.reserve(m.size());
  // Keys are const inside a map and so are copied, while the values are moved. The reserve above
  // spares these inserts a rehash.
  for (auto& [k, v] : m) fresh.emplace(k, std::move(v));
  return from_map(VornMapValue(std::move(fresh)));
}

std::vector<VornValue> clone_slice(std::span<const VornValue> values) { return {values.begin(), values.end()}; }

// Pairs still to be compared wait as pointers into the two operands, which therefore must not
// change during the walk. The first mismatch ends it; true is returned only when no pair is left.
bool operator==(const VornValue& a0, const VornValue& b0) {
  std::vector<std::pair<const VornValue*, const VornValue*>> work{{&a0, &b0}};
  while (!work.empty()) {
    auto [a, b] = work.back();
    work.pop_back();
    if (a->kind() != b->kind()) return false;
    switch (a->kind()) {
      case VornValue::Kind::Null: break;
      case VornValue::Kind::Bool:
        if (a->as_bool() != b->as_bool()) return false;
        break;
      case VornValue::Kind::Double: {
        const double x = a->as_double(), y = b->as_double();
        // NaN needs its own test because NaN == NaN is false. Counting two NaNs as equal also
        // agrees with the same-record shortcuts below, where a list holding a NaN equals itself
        // without being walked.
        if (!(x == y || (std::isnan(x) && std::isnan(y)))) return false;
        break;
      }
      case VornValue::Kind::I64:
        if (a->as_i64() != b->as_i64()) return false;
        break;
      case VornValue::Kind::Binary:
        if (!a->binary_handle().same(b->binary_handle()) && a->as_binary() != b->as_binary()) return false;
        break;
      case VornValue::Kind::String:
        if (a->as_string() != b->as_string()) return false;
        break;
      case VornValue::Kind::List: {
        if (a->list_handle().same(b->list_handle())) break;
        const auto &x = a->as_list(), &y = b->as_list();
        if (x.size() != y.size()) return false;
        // Pushed last to first, so the first elements are popped and compared first.
        for (std::size_t i = x.size(); i-- > 0;) work.emplace_back(&x[i], &y[i]);
        break;
      }
      case VornValue::Kind::Map: {
        if (a->map_handle().same(b->map_handle())) break;
        const auto &x = a->as_map(), &y = b->as_map();
        if (x.size() != y.size()) return false;
        // With equal sizes and unique keys, finding every key of x in y proves that the key sets
        // match, so y needs no walk of its own.
        for (const auto& [k, v] : x) {
          auto found = y.find(k);
          if (found == y.end()) return false;
          work.emplace_back(&v, &found->second);
        }
        break;
      }
      case VornValue::Kind::Container:
        if (!(a->as_container() == b->as_container())) return false;
        break;
    }
  }
  return true;
}

VornValue default_value(ContainerType type) {
  switch (type.kind) {
    case ContainerKind::Text: return VornValue::from_string("");
    case ContainerKind::Map: return VornValue::empty_map();
    case ContainerKind::List:
    case ContainerKind::MovableList:
    case ContainerKind::Tree: return VornValue::empty_list();
    case ContainerKind::Counter: return VornValue::from_double(0.0);
    case ContainerKind::Unknown: break;
  }
  return {};
}

std::string fractional_index_to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string float_debug_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", d);
  // A whole number is formatted without a point, so 1 becomes 1.0. 1e20 arrives as 1e+20: its e
  // keeps .0 from being added, and the next step drops the plus sign.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  if (auto e = s.find("e+"); e != std::string::npos) s.erase(e + 1, 1);
  return s;
}

namespace {

// Printed with a stack of its own: each entry is a value still to print or a literal to emit.
void debug_into(const VornValue& root, std::string& out) {
  struct Item {
    const VornValue* value;
    std::string literal;
  };
  std::vector<Item> stack;
  stack.push_back({&root, {}});
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    if (!item.value) {
      out += item.literal;
      continue;
    }
    const VornValue& v = *item.value;
    switch (v.kind()) {
      case VornValue::Kind::Null: out += "Null"; break;
      case VornValue::Kind::Bool: out += v.as_bool() ? "Bool(true)" : "Bool(false)"; break;
      case VornValue::Kind::Double: out += "Double(" + float_debug_text(v.as_double()) + ")"; break;
      case VornValue::Kind::I64: out += fmt::format("I64({})", v.as_i64()); break;
      case VornValue::Kind::Binary: {
        out += "Binary(VornBinaryValue([";
        bool first = true;
        for (std::uint8_t b : v.as_binary()) {
          if (!first) out += ", ";
          first = false;
          out += std::to_string(b);
        }
        out += "]))";
        break;
      }
      case VornValue::Kind::String: out += "String(VornStringValue(" + quoted(v.as_string()) + "))"; break;
      case VornValue::Kind::List: {
        out += "List(VornListValue([";
        const auto& l = v.as_list();
        // The closing text is pushed first so that it is popped last. For elements a and b the
        // pushes are closer, b, comma, a, which come out as a, comma, b, closer.
        stack.push_back({nullptr, "]))"});
        for (std::size_t i = l.size(); i-- > 0;) {
          stack.push_back({&l[i], {}});
          if (i) stack.push_back({nullptr, ", "});
        }
        break;
      }
      case VornValue::Kind::Map: {
        out += "Map(VornMapValue({";
        // Collected so that the entries can be walked backwards, which the hash table's forward
        // iterators do not allow. The printed order is the table's iteration order, so two equal
        // maps may print differently.
        std::vector<const std::pair<const std::string, VornValue>*> entries;
        for (const auto& e : v.as_map()) entries.push_back(&e);
        stack.push_back({nullptr, "}))"});
        for (std::size_t i = entries.size(); i-- > 0;) {
          stack.push_back({&entries[i]->second, {}});
          // Key text goes on top of its value and so is emitted before it; every entry but the
          // first carries the leading comma.
          stack.push_back({nullptr, (i ? ", " : "") + quoted(entries[i]->first) + ": "});
        }
        break;
      }
      case VornValue::Kind::Container: out += "Container(" + debug_text(v.as_container()) + ")"; break;
    }
  }
}

}  // namespace

std::string debug_text(const VornValue& v) {
  std::string out;
  debug_into(v, out);
  return out;
}

void hash_value(const VornValue& root, WordHasher& h) {
  struct Item {
    const std::string* key;
    const VornValue* value;
  };
  std::vector<Item> stack{{nullptr, &root}};
  std::vector<const std::pair<const std::string, VornValue>*> entries;
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    // A map entry's key is fed just before its value, and everything nested in that value is fed
    // before the next key is popped.
    if (item.key) h.add_text(*item.key);
    const VornValue& v = *item.value;
    // Null 0, Bool 1, Double 2, I64 3, Binary 4, String 5, List 6, Map 7, Container 8.
    h.add_word(static_cast<std::uint64_t>(v.kind()));
    switch (v.kind()) {
      case VornValue::Kind::Null: break;
      case VornValue::Kind::Bool: h.add_word(v.as_bool() ? 1 : 0); break;
      case VornValue::Kind::Double: {
        double d = v.as_double();
        // Equality joins all NaNs and both zeros, though their bit patterns differ, so each group
        // is reduced to one pattern before hashing.
        std::uint64_t bits = std::isnan(d) ? 0x7ff8000000000000ull : d == 0.0 ? 0 : std::bit_cast<std::uint64_t>(d);
        h.add_word(bits);
        break;
      }
      case VornValue::Kind::I64: h.add_word(static_cast<std::uint64_t>(v.as_i64())); break;
      case VornValue::Kind::Binary:
        h.add_word(v.as_binary().size());
        h.add_bytes(v.as_binary());
        break;
      case VornValue::Kind::String: h.add_text(v.as_string()); break;
      case VornValue::Kind::List: {
        const auto& l = v.as_list();
        // The size marks where a list ends. Without it [[1], 2] and [[1, 2]] would feed the same
        // words; with it the sizes run 2, 1 against 1, 2.
        h.add_word(l.size());
        for (std::size_t i = l.size(); i-- > 0;) stack.push_back({nullptr, &l[i]});
        break;
      }
      case VornValue::Kind::Map: {
        const auto& m = v.as_map();
        h.add_word(m.size());
        // One scratch vector serves every map in the walk. Clearing it is harmless to pending
        // items, because they point into the maps and not into this vector.
        entries.clear();
        for (const auto& e : m) entries.push_back(&e);
        // Equal maps can iterate in different orders, so the entries are sorted by key; the
        // reversed push then makes the smallest key pop first.
        std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
        for (std::size_t i = entries.size(); i-- > 0;) stack.push_back({&entries[i]->first, &entries[i]->second});
        break;
      }
      case VornValue::Kind::Container: hash_container_id(v.as_container(), h); break;
    }
  }
}

}  // namespace vorn
