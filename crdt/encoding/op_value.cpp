/*
 * Turns an operation's value into bytes for the values stream and back, and prints it for
 * debugging. On the way out, the value's type is returned beside the byte count rather than
 * written, so the reading side has to be handed that type again. Flat kinds are a fixed run of
 * LEB128 numbers, raw bytes and length-prefixed payloads, while nested values carry a kind byte
 * per node and are walked with explicit stacks instead of recursion. Writing collects keys in a
 * shared `KeyRegister` and emits indexes; reading needs the finished key list in the same order.
 * Read and write branches mirror each other field by field, so a change to one needs the same
 * change in the other.
 */
#include "crdt/encoding/op_value.h"

#include <fmt/format.h>

#include <bit>
#include <limits>

#include "crdt/common/id_codec.h"
#include "crdt/common/utf8.h"

namespace vorn {
namespace {

// Kinds of a nested value.
enum NestedKind : std::uint8_t {
  // The position in this list is the byte written for a node, so reordering or inserting a name
  // changes the format. The reader also takes the last name as its upper bound for valid kind
  // bytes.
  kNestedNull, kNestedTrue, kNestedFalse, kNestedI64, kNestedDouble, kNestedString, kNestedBinary, kNestedList, kNestedMap,
  kNestedContainer
};
// Largest element or entry count the reader accepts for one list or map; the limit itself still
// passes.
constexpr std::uint64_t kMaxNestedCount = 0x10000000;

// Shifts out the highest byte first whatever the machine's byte order: 1.0 has the bits
// 3FF0000000000000 and is written as 3F F0 followed by six zero bytes.
void put_f64_be(std::vector<std::uint8_t>& out, double d) {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

std::unexpected<VornError> corrupt() { return fail(err::DecodeDataCorruptionError{}); }

// Reads primitives through a borrowed cursor, so each read moves the caller's position too. A
// failure sets `failed`, which is never cleared, and the read still returns some value; callers
// may therefore chain several reads and check once, provided they check before using a result as
// an index or returning it.
struct Reader {
  ByteCursor& c;
  bool failed = false;

  std::uint64_t u() {
    auto r = read_uleb(c);
    if (!r.ok()) failed = true;
    return r.value;
  }
  std::int64_t s() {
    auto r = read_sleb(c);
    if (!r.ok()) failed = true;
    return static_cast<std::int64_t>(r.value);
  }
  std::uint8_t byte() {
    if (c.empty()) {
      failed = true;
      return 0;
    }
    return *c.p++;
  }
  double f64() {
    if (c.remaining() < 8) {
      failed = true;
      return 0;
    }
    std::uint64_t bits = 0;
    // Rebuilds the number from its highest byte down, the reverse of `put_f64_be`.
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | c.p[i];
    c.p += 8;
    return std::bit_cast<double>(bits);
  }
  // A length followed by that many bytes, returned as a view into the input rather than a copy.
  std::span<const std::uint8_t> bytes() {
    const std::uint64_t n = u();
    // The length is compared as a 64-bit number before it is narrowed or added to the pointer, so
    // an oversized length can't wrap around and pass. On failure the cursor stays just after the
    // length.
    if (failed || n > c.remaining()) {
      failed = true;
      return {};
    }
    std::span<const std::uint8_t> out(c.p, static_cast<std::size_t>(n));
    c.p += n;
    return out;
  }
};

}  // namespace

// Cases follow the order of alternatives in `EncodedValue`, which differs from the numbering of
// `ValueKind`: RawTreeMove is alternative 10 but comes after ListSet in the enum. The index can't
// simply be cast, and a new alternative needs its own case here, or it would reach the default and
// `std::get<FutureValue>` would throw.
ValueType value_type_of(const EncodedValue& v) {
  switch (v.index()) {
    case 0: return {std::get<UnitKind>(v).kind, 0};
    case 1: return {ValueKind::I64, 0};
    case 2: return {ValueKind::F64, 0};
    case 3: return {ValueKind::Str, 0};
    case 4: return {ValueKind::Binary, 0};
    case 5: return {ValueKind::ContainerIdx, 0};
    case 6: return {ValueKind::DeltaInt, 0};
    case 7: return {ValueKind::VornValue, 0};
    case 8: return {ValueKind::MarkStart, 0};
    case 9: return {ValueKind::TreeMove, 0};
    case 10: return {ValueKind::RawTreeMove, 0};
    case 11: return {ValueKind::ListMove, 0};
    case 12: return {ValueKind::ListSet, 0};
    default: return {ValueKind::Future, std::get<FutureValue>(v).kind};
  }
}

// Only Str, Binary and Future values hold views that need a copy; the rest are returned as they
// are with a null `data`.
OwnedEncodedValue to_owned(const EncodedValue& v) {
  std::span<const std::uint8_t> src;
  if (auto* s = std::get_if<StrValue>(&v)) src = {reinterpret_cast<const std::uint8_t*>(s->text.data()), s->text.size()};
  else if (auto* b = std::get_if<BinaryValue>(&v)) src = b->bytes;
  else if (auto* f = std::get_if<FutureValue>(&v)) src = f->data;
  else return {v, nullptr};
  // The vector is const and held by a shared pointer, so its buffer never moves. Views into it
  // stay correct when the record is copied or moved.
  auto data = std::make_shared<const std::vector<std::uint8_t>>(src.begin(), src.end());
  const std::span<const std::uint8_t> own(data->data(), data->size());
  // At this point the copied value still views the source bytes; the branches below repoint it at
  // the shared copy.
  OwnedEncodedValue out{v, data};
  if (auto* s = std::get_if<StrValue>(&out.value)) s->text = {reinterpret_cast<const char*>(own.data()), own.size()};
  else if (auto* b = std::get_if<BinaryValue>(&out.value)) b->bytes = own;
  else std::get<FutureValue>(out.value).data = own;
  return out;
}

// The size before insertion is offered as the new key's index, which is where `push_back` then
// puts it. A known key leaves the map alone and gives its first index: registering a, b, a returns
// 0, 1, 0.
std::uint64_t KeyRegister::index_of(const InternalString& key) {
  auto [it, fresh] = index_.try_emplace(std::string(key.as_str()), keys_.size());
  if (fresh) keys_.push_back(key);
  return it->second;
}

// Writes nodes in pre-order and returns how many bytes were appended. With an empty register, the
// map {"a": 5} becomes 08 01 00 03 05: map kind, one entry, key index 0, I64 kind, 5.
std::size_t write_op_vorn_value(std::vector<std::uint8_t>& out, const VornValue& root, KeyRegister& keys) {
  const std::size_t start = out.size();
  std::vector<const VornValue*> stack{&root};
  // A map entry's key index goes right before its value; keys are written when their value is
  // taken off the stack.
  std::vector<const std::string*> key_of{nullptr};
  while (!stack.empty()) {
    // The reference is to the node in the caller's tree, not to the stack slot, so it outlives the
    // pop. `stack` and `key_of` must be pushed and popped together, since an entry's key is found
    // by its equal position.
    const VornValue& v = *stack.back();
    const std::string* key = key_of.back();
    stack.pop_back();
    key_of.pop_back();
    if (key) write_uleb(out, keys.index_of(InternalString(*key)));
    switch (v.kind()) {
      case VornValue::Kind::Null: out.push_back(kNestedNull); break;
      case VornValue::Kind::Bool: out.push_back(v.as_bool() ? kNestedTrue : kNestedFalse); break;
      case VornValue::Kind::I64:
        out.push_back(kNestedI64);
        write_sleb(out, v.as_i64());
        break;
      case VornValue::Kind::Double:
        out.push_back(kNestedDouble);
        put_f64_be(out, v.as_double());
        break;
      case VornValue::Kind::String:
        out.push_back(kNestedString);
        write_bytes_with_length(out, v.as_string());
        break;
      case VornValue::Kind::Binary:
        out.push_back(kNestedBinary);
        write_bytes_with_length(out, v.as_binary());
        break;
      case VornValue::Kind::List: {
        const auto& l = v.as_list();
        out.push_back(kNestedList);
        write_uleb(out, l.size());
        // Pushed last to first, so that elements come off the stack first to last; a nested
        // element is written completely before its next sibling.
        for (std::size_t i = l.size(); i-- > 0;) {
          stack.push_back(&l[i]);
          key_of.push_back(nullptr);
        }
        break;
      }
      case VornValue::Kind::Map: {
        const auto& m = v.as_map();
        out.push_back(kNestedMap);
        write_uleb(out, m.size());
        // Pointers to the entries let the map's iteration order be walked backwards by index, and
        // the entries then come off the stack in that order.
        std::vector<const std::pair<const std::string, VornValue>*> entries;
        entries.reserve(m.size());
        for (const auto& e : m) entries.push_back(&e);
        for (std::size_t i = entries.size(); i-- > 0;) {
          stack.push_back(&entries[i]->second);
          key_of.push_back(&entries[i]->first);
        }
        break;
      }
      case VornValue::Kind::Container:
        // The id is not written: a container in a value is created by the op carrying it.
        out.push_back(kNestedContainer);
        // Only the container's type is written; the reader builds the id from the peer and counter
        // it is given.
        out.push_back(kind_byte_code(v.as_container().type));
        break;
    }
  }
  return out.size() - start;
}

// Appends the value's payload and reports its type and size. The type is not in `out`, so the
// caller has to keep it for `read_op_value`.
WrittenValue write_op_value(std::vector<std::uint8_t>& out, const EncodedValue& value, KeyRegister& keys) {
  const std::size_t start = out.size();
  const ValueType type = value_type_of(value);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // A `UnitKind` matches none of these branches: its type says everything, so it writes
        // nothing and its byte count is 0.
        if constexpr (std::is_same_v<T, std::int64_t>) write_sleb(out, v);
        else if constexpr (std::is_same_v<T, double>) put_f64_be(out, v);
        else if constexpr (std::is_same_v<T, StrValue>) write_bytes_with_length(out, v.text);
        else if constexpr (std::is_same_v<T, BinaryValue>) write_bytes_with_length(out, v.bytes);
        else if constexpr (std::is_same_v<T, EncodedContainerIdx>) write_uleb(out, v.index);
        else if constexpr (std::is_same_v<T, DeltaInt>) write_sleb(out, v.delta);
        else if constexpr (std::is_same_v<T, VornValue>) write_op_vorn_value(out, v, keys);
        else if constexpr (std::is_same_v<T, MarkStart>) {
          out.push_back(v.info);
          write_uleb(out, v.len);
          // The key is registered before the value is written, so a new mark key gets a lower
          // index than keys first met inside the value.
          write_uleb(out, keys.index_of(v.key));
          write_op_vorn_value(out, v.value, keys);
        } else if constexpr (std::is_same_v<T, EncodedTreeMove>) {
          write_uleb(out, v.target_idx);
          out.push_back(v.is_parent_null ? 1 : 0);
          write_uleb(out, v.position);
          // A null parent leaves this field out altogether, so the flag must come before it in the
          // stream.
          if (!v.is_parent_null) write_uleb(out, v.parent_idx);
        } else if constexpr (std::is_same_v<T, RawTreeMove>) {
          write_uleb(out, v.subject_peer_idx);
          // The cast to 32 bits keeps a negative counter from being widened to a 64-bit pattern:
          // -1 is written as 4294967295, which the reader casts back to -1.
          write_uleb(out, static_cast<std::uint32_t>(v.subject_cnt));
          write_uleb(out, v.position_idx);
          out.push_back(v.is_parent_null ? 1 : 0);
          if (!v.is_parent_null) {
            write_uleb(out, v.parent_peer_idx);
            write_uleb(out, static_cast<std::uint32_t>(v.parent_cnt));
          }
        } else if constexpr (std::is_same_v<T, ListMove>) {
          write_uleb(out, v.from);
          write_uleb(out, v.from_idx);
          write_uleb(out, v.lamport);
        } else if constexpr (std::is_same_v<T, ListSet>) {
          write_uleb(out, v.peer_idx);
          write_uleb(out, v.lamport);
          write_op_vorn_value(out, v.value, keys);
        } else if constexpr (std::is_same_v<T, FutureValue>) {
          // The length prefix lets a reader step over the payload without knowing what the kind
          // means.
          write_bytes_with_length(out, v.data);
        }
      },
      value);
  return {type, out.size() - start};
}

// Rebuilds a nested value with one frame per open list or map. Each pass of the loop either closes
// a full frame into its parent or reads one node; a scalar joins the top frame, a list or map
// opens a new one. The result is returned when a value is complete and no frame is open, leaving
// the cursor just past it.
Result<VornValue> read_op_vorn_value(ByteCursor& c, std::span<const InternalString> keys, PeerID peer, Counter counter) {
  struct Frame {
    bool map = false;
    std::uint64_t remaining = 0;
    Counter counter = 0;  // of the op, or of the list element being read
    std::uint64_t next_index = 0;
    std::string pending_key;
    VornValue::List list;
    VornValue::Map entries;
  };
  Reader r{c};
  std::vector<Frame> frames;
  for (;;) {
    // The counter a container at this node would be named with: the op's own at the root,
    // otherwise derived from the enclosing frame below.
    Counter here = counter;
    if (!frames.empty()) {
      Frame& top = frames.back();
      // A full frame is closed before anything more is read. This also covers empty lists and
      // maps, which are opened with 0 remaining and closed on the next pass.
      if (top.remaining == 0) {
        VornValue done = top.map ? VornValue::from_map(VornMapValue(std::move(top.entries)))
                                 : VornValue::list_from_vec(std::move(top.list));
        // `done` has already taken the contents, and `top` dangles after this pop, so the parent
        // is looked up afresh.
        frames.pop_back();
        if (frames.empty()) return done;
        Frame& parent = frames.back();
        if (parent.map) parent.entries.insert_or_assign(std::move(parent.pending_key), std::move(done));
        else parent.list.push_back(std::move(done));
        --parent.remaining;
        continue;
      }
      if (top.map) {
        const std::uint64_t k = r.u();
        if (r.failed || k >= keys.size()) return corrupt();
        // Held in the frame because the entry's value may itself be a list or map that takes many
        // passes to finish.
        top.pending_key = std::string(keys[k].as_str());
        // Map entries all share the map's counter; only list elements advance it.
        here = top.counter;
      } else {
        // Element k gets the list's counter plus k: a list at counter 10 gives its elements 10, 11
        // and 12. A list nested as the second element starts at 11, so its own elements count 11,
        // 12 and on. The increment happens for every element, container or not.
        here = saturating_counter_add(top.counter, static_cast<std::int64_t>(std::min<std::uint64_t>(top.next_index++, 1ull << 40)));
      }
    }
    const std::uint8_t kind = r.byte();
    // Ruling out larger bytes here is what lets the switch go without a default case.
    if (r.failed || kind > kNestedContainer) return corrupt();
    VornValue v;
    switch (kind) {
      case kNestedNull: break;
      case kNestedTrue: v = VornValue::from_bool(true); break;
      case kNestedFalse: v = VornValue::from_bool(false); break;
      case kNestedI64: v = VornValue::from_i64(r.s()); break;
      case kNestedDouble: v = VornValue::from_double(r.f64()); break;
      case kNestedString: {
        auto b = r.bytes();
        if (r.failed || !is_valid_utf8(b)) return corrupt();
        v = VornValue::from_string(std::string(reinterpret_cast<const char*>(b.data()), b.size()));
        break;
      }
      case kNestedBinary: {
        auto b = r.bytes();
        // A failed read gives an empty span, so building the value is harmless; the check after
        // the switch discards it.
        v = VornValue::from_binary({b.begin(), b.end()});
        break;
      }
      case kNestedContainer: {
        const std::uint8_t code = r.byte();
        v = VornValue::container(ContainerID::normal(peer, here, kind_from_byte_code(code)));
        break;
      }
      case kNestedList:
      case kNestedMap: {
        const std::uint64_t n = r.u();
        // Nothing is reserved from the count. Memory grows only as elements are read, and each
        // takes at least its kind byte, so a false count runs into the end of the input.
        if (r.failed || n > kMaxNestedCount) return corrupt();
        Frame f;
        f.map = kind == kNestedMap;
        f.remaining = n;
        f.counter = here;
        frames.push_back(std::move(f));
        // Skips the step that adds a value to its parent: the parent's `remaining` drops only when
        // this frame is closed.
        continue;
      }
    }
    if (r.failed) return corrupt();
    if (frames.empty()) return v;
    Frame& top = frames.back();
    // A repeated key replaces the earlier value, yet still uses up one of the counted entries.
    if (top.map) top.entries.insert_or_assign(std::move(top.pending_key), std::move(v));
    else top.list.push_back(std::move(v));
    --top.remaining;
  }
}

// Reads the payload that `write_op_value` wrote for this type. Str, Binary and Future results view
// the input, so the input must outlive them unless `to_owned` is applied.
Result<EncodedValue> read_op_value(ValueType type, ByteCursor& c, std::span<const InternalString> keys, PeerID peer,
                                   Counter counter) {
  Reader r{c};
  EncodedValue out;
  switch (type.kind) {
    case ValueKind::Null:
    case ValueKind::True:
    case ValueKind::False:
    case ValueKind::DeleteOnce:
    // These kinds have no payload, so the cursor does not move.
    case ValueKind::DeleteSeq: return EncodedValue(UnitKind{type.kind});
    case ValueKind::I64: out = r.s(); break;
    case ValueKind::F64: out = r.f64(); break;
    case ValueKind::Str: {
      auto b = r.bytes();
      if (r.failed || !is_valid_utf8(b)) return corrupt();
      out = StrValue{{reinterpret_cast<const char*>(b.data()), b.size()}};
      break;
    }
    case ValueKind::Binary: out = BinaryValue{r.bytes()}; break;
    case ValueKind::ContainerIdx: out = EncodedContainerIdx{r.u()}; break;
    case ValueKind::DeltaInt: out = DeltaInt{static_cast<std::int32_t>(r.s())}; break;
    case ValueKind::VornValue: {
      auto v = read_op_vorn_value(c, keys, peer, counter);
      if (!v) return fail(v.error());
      return EncodedValue(std::move(*v));
    }
    case ValueKind::MarkStart: {
      MarkStart m;
      m.info = r.byte();
      m.len = static_cast<std::uint32_t>(r.u());
      const std::uint64_t k = r.u();
      // Checked before `k` is used as an index, and before the nested read, which has its own
      // `Reader` and would not see a failure recorded in this one.
      if (r.failed || k >= keys.size()) return corrupt();
      m.key = keys[k];
      auto v = read_op_vorn_value(c, keys, peer, counter);
      if (!v) return fail(v.error());
      m.value = std::move(*v);
      return EncodedValue(std::move(m));
    }
    case ValueKind::TreeMove: {
      EncodedTreeMove m;
      m.target_idx = r.u();
      // Any nonzero byte counts as a null parent, and `parent_idx` then keeps its default 0 with
      // nothing read for it.
      m.is_parent_null = r.byte() != 0;
      m.position = r.u();
      if (!m.is_parent_null) m.parent_idx = r.u();
      out = m;
      break;
    }
    case ValueKind::RawTreeMove: {
      RawTreeMove m;
      m.subject_peer_idx = r.u();
      m.subject_cnt = static_cast<std::int32_t>(r.u());
      m.position_idx = r.u();
      m.is_parent_null = r.byte() != 0;
      if (!m.is_parent_null) {
        m.parent_peer_idx = r.u();
        m.parent_cnt = static_cast<std::int32_t>(r.u());
      }
      out = m;
      break;
    }
    case ValueKind::ListMove: {
      ListMove m;
      m.from = r.u();
      m.from_idx = r.u();
      m.lamport = r.u();
      out = m;
      break;
    }
    case ValueKind::ListSet: {
      ListSet s;
      s.peer_idx = r.u();
      s.lamport = static_cast<std::uint32_t>(r.u());
      // The nested read below starts with a fresh failure flag, so an earlier failure has to be
      // caught here.
      if (r.failed) return corrupt();
      auto v = read_op_vorn_value(c, keys, peer, counter);
      if (!v) return fail(v.error());
      s.value = std::move(*v);
      return EncodedValue(std::move(s));
    }
    case ValueKind::Future: out = FutureValue{type.future, r.bytes()}; break;
  }
  // The single check for the kinds that only filled `out`; a value assembled from failed reads is
  // dropped here.
  if (r.failed) return corrupt();
  return out;
}

// Names the alternative and its fields, using the `debug_text` overloads for nested values and
// keys. A double borrows the text of a `VornValue` double and swaps its first six characters for
// F64, so it depends on that text's prefix keeping its length.
std::string debug_text(const EncodedValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, UnitKind>) {
          switch (v.kind) {
            case ValueKind::True: return "True";
            case ValueKind::False: return "False";
            case ValueKind::DeleteOnce: return "DeleteOnce";
            case ValueKind::DeleteSeq: return "DeleteSeq";
            // Covers Null as well as any kind that a `UnitKind` is not meant to hold.
            default: return "Null";
          }
        } else if constexpr (std::is_same_v<T, std::int64_t>) return fmt::format("I64({})", v);
        else if constexpr (std::is_same_v<T, double>) return debug_text(VornValue::from_double(v)).replace(0, 6, "F64");
        else if constexpr (std::is_same_v<T, StrValue>) return "Str(" + quoted(v.text) + ")";
        else if constexpr (std::is_same_v<T, BinaryValue>) return fmt::format("Binary([{}])", fmt::join(v.bytes, ", "));
        else if constexpr (std::is_same_v<T, EncodedContainerIdx>) return fmt::format("ContainerIdx({})", v.index);
        else if constexpr (std::is_same_v<T, DeltaInt>) return fmt::format("DeltaInt({})", v.delta);
        else if constexpr (std::is_same_v<T, VornValue>) return "VornValue(" + debug_text(v) + ")";
        else if constexpr (std::is_same_v<T, MarkStart>)
          return fmt::format("MarkStart(MarkStart {{ len: {}, key: {}, value: {}, info: {} }})", v.len, debug_text(v.key),
                             debug_text(v.value), v.info);
        else if constexpr (std::is_same_v<T, EncodedTreeMove>)
          return fmt::format("TreeMove(EncodedTreeMove {{ target_idx: {}, is_parent_null: {}, parent_idx: {}, position: {} }})",
                             v.target_idx, v.is_parent_null, v.parent_idx, v.position);
        else if constexpr (std::is_same_v<T, RawTreeMove>)
          return fmt::format(
              "RawTreeMove(RawTreeMove {{ subject_peer_idx: {}, subject_cnt: {}, is_parent_null: {}, parent_peer_idx: {}, "
              "parent_cnt: {}, position_idx: {} }})",
              v.subject_peer_idx, v.subject_cnt, v.is_parent_null, v.parent_peer_idx, v.parent_cnt, v.position_idx);
        else if constexpr (std::is_same_v<T, ListMove>)
          return fmt::format("ListMove {{ from: {}, from_idx: {}, lamport: {} }}", v.from, v.from_idx, v.lamport);
        else if constexpr (std::is_same_v<T, ListSet>)
          return fmt::format("ListSet {{ peer_idx: {}, lamport: {}, value: {} }}", v.peer_idx, v.lamport, debug_text(v.value));
        else
          return fmt::format("Future(Unknown {{ kind: {}, data: [{}] }})", v.kind, fmt::join(v.data, ", "));
      },
      value);
}

}  // namespace vorn
