/*
 * Writes and reads values, ids, strings and lists in a compact byte form made of varints,
 * length-prefixed bytes and small tags. Nested lists and maps are walked with explicit stacks in
 * both directions, so deep nesting takes heap memory instead of call depth. Readers share a
 * ByteCursor that moves past what has been taken; the first error goes straight up, and the decode
 * functions at the end turn it into a VornError. Both sides must agree on tag numbers, field order
 * and zigzag for signed numbers, so a change to a writer needs the same change in its reader.
 */
#include "crdt/encoding/compact_value.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "crdt/common/id_codec.h"
#include "crdt/common/utf8.h"

namespace vorn {
namespace {

// The numbers go into the output, so their order is part of the format: a new tag in the middle
// would change the meaning of stored data. As long as they stay below 128, a tag pushed as a raw
// byte equals its varint form, which read_header expects.
enum Tag : std::uint8_t { kNull, kBool, kDouble, kI64, kString, kList, kMap, kContainer, kBinary };

void put_f64(std::vector<std::uint8_t>& out, double d) {
  // Copying the bits keeps negative zero and the exact form of a NaN. Sending the low byte first
  // makes the output the same on every host.
  const auto bits = std::bit_cast<std::uint64_t>(d);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

CompactResult<std::uint64_t> u64(ByteCursor& c) {
  auto r = read_uleb(c);
  if (!r.ok()) return std::unexpected(compact_error_of(*r.error));
  return r.value;
}
CompactResult<std::uint32_t> u32(ByteCursor& c) {
  auto r = read_uleb32(c);
  if (!r.ok()) return std::unexpected(compact_error_of(*r.error));
  return static_cast<std::uint32_t>(r.value);
}
CompactResult<std::uint8_t> byte(ByteCursor& c) {
  if (c.empty()) return std::unexpected(CompactError::End);
  return *c.p++;
}
CompactResult<std::span<const std::uint8_t>> take(ByteCursor& c, std::uint64_t n) {
  // Comparing in 64 bits before the cast means a huge length ends as End instead of being cut down
  // to a small one. On failure the cursor stays put; on success the span is a view into the input
  // and lives no longer than that buffer.
  if (n > c.remaining()) return std::unexpected(CompactError::End);
  std::span<const std::uint8_t> out(c.p, static_cast<std::size_t>(n));
  c.p += n;
  return out;
}
CompactResult<std::string> text(ByteCursor& c) {
  auto len = u64(c);
  if (!len) return std::unexpected(len.error());
  auto bytes = take(c, *len);
  if (!bytes) return std::unexpected(bytes.error());
  // The bytes are already taken at this point, so after BadUtf8 the cursor stands behind the
  // string.
  if (!is_valid_utf8(*bytes)) return std::unexpected(CompactError::BadUtf8);
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// A pending piece of output, borrowed from the tree being written. That tree must stay unchanged
// until write_one returns.
struct StackEntry {
  const VornValue* value;
  const std::string* key;  // a key still to write, when value is null
};

void write_one(std::vector<std::uint8_t>& out, const VornValue& root) {
  std::vector<StackEntry> stack{{&root, nullptr}};
  while (!stack.empty()) {
    // Copied rather than referenced, because the pushes below can reallocate the stack.
    const StackEntry e = stack.back();
    stack.pop_back();
    if (!e.value) {
      write_bytes_with_length(out, *e.key);
      continue;
    }
    const VornValue& v = *e.value;
    switch (v.kind()) {
      case VornValue::Kind::Null: out.push_back(kNull); break;
      case VornValue::Kind::Bool:
        out.push_back(kBool);
        out.push_back(v.as_bool() ? 1 : 0);
        break;
      case VornValue::Kind::Double:
        out.push_back(kDouble);
        put_f64(out, v.as_double());
        break;
      case VornValue::Kind::I64:
        out.push_back(kI64);
        // Zigzag keeps small negative numbers short: -1 becomes 1 and 1 becomes 2, where a plain
        // cast of -1 would need ten bytes.
        write_uleb(out, zigzag_encode64(v.as_i64()));
        break;
      case VornValue::Kind::String:
        out.push_back(kString);
        write_bytes_with_length(out, v.as_string());
        break;
      case VornValue::Kind::Binary:
        out.push_back(kBinary);
        write_bytes_with_length(out, v.as_binary());
        break;
      case VornValue::Kind::Container:
        out.push_back(kContainer);
        write_compact_container_id(out, v.as_container());
        break;
      case VornValue::Kind::List: {
        const auto& l = v.as_list();
        out.push_back(kList);
        write_uleb(out, l.size());
        // Pushed back to front so that the first element comes off first. Whatever an element
        // pushes lands above its siblings, so a nested list is finished before the next sibling
        // starts.
        for (std::size_t i = l.size(); i-- > 0;) stack.push_back({&l[i], nullptr});
        break;
      }
      case VornValue::Kind::Map: {
        const auto& m = v.as_map();
        out.push_back(kMap);
        write_uleb(out, m.size());
        // Entries go out in key order: the table's own order follows the order the keys went in,
        // so a map read back (or built another way) would otherwise write different bytes.
        // The first entry's key must come off the stack first, then its value, then the next key.
        std::vector<const std::pair<const std::string, VornValue>*> entries;
        entries.reserve(m.size());
        for (const auto& entry : m) entries.push_back(&entry);
        // std::string compares by byte value, so the order does not depend on the locale.
        std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
        for (std::size_t i = entries.size(); i-- > 0;) {
          // For a map {x: 1, y: 2} the pushes are 2, y, 1, x, so the output reads x, 1, y, 2.
          stack.push_back({&entries[i]->second, nullptr});
          stack.push_back({nullptr, &entries[i]->first});
        }
        break;
      }
    }
  }
}

// A value header: a scalar, string, binary or container comes back whole; a list or map as its
// count, to be filled by the caller.
struct Header {
  Tag tag = kNull;
  // Elements for a list, key and value pairs for a map, and 0 for the other tags.
  std::uint64_t count = 0;
  VornValue value;
};

CompactResult<Header> read_header(ByteCursor& c) {
  auto tag = u32(c);
  if (!tag) return std::unexpected(tag.error());
  Header h;
  switch (*tag) {
    case kNull: h.tag = kNull; return h;
    case kBool: {
      auto b = byte(c);
      if (!b) return std::unexpected(b.error());
      if (*b > 1) return std::unexpected(CompactError::BadBool);
      h.tag = kBool;
      h.value = VornValue::from_bool(*b == 1);
      return h;
    }
    case kDouble: {
      auto b = take(c, 8);
      if (!b) return std::unexpected(b.error());
      std::uint64_t bits = 0;
      // The reverse of put_f64. The cast has to come before the shift, since shifting a 32-bit
      // integer by 32 or more is undefined.
      for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>((*b)[i]) << (8 * i);
      h.tag = kDouble;
      h.value = VornValue::from_double(std::bit_cast<double>(bits));
      return h;
    }
    case kI64: {
      auto v = u64(c);
      if (!v) return std::unexpected(v.error());
      h.tag = kI64;
      h.value = VornValue::from_i64(zigzag_decode64(*v));
      return h;
    }
    case kString: {
      auto s = text(c);
      if (!s) return std::unexpected(s.error());
      h.tag = kString;
      h.value = VornValue::from_string(std::move(*s));
      return h;
    }
    case kBinary: {
      auto len = u64(c);
      if (!len) return std::unexpected(len.error());
      // Checked against what is left before anything is reserved.
      auto b = take(c, *len);
      if (!b) return std::unexpected(b.error());
      h.tag = kBinary;
      h.value = VornValue::from_binary({b->begin(), b->end()});
      return h;
    }
    case kContainer: {
      auto id = read_compact_container_id(c);
      if (!id) return std::unexpected(id.error());
      h.tag = kContainer;
      h.value = VornValue::container(std::move(*id));
      return h;
    }
    case kList:
    case kMap: {
      auto n = u64(c);
      if (!n) return std::unexpected(n.error());
      // Lists and maps share this path: the tag tells the caller which one it is, and the contents
      // are still unread behind the cursor.
      h.tag = static_cast<Tag>(*tag);
      h.count = *n;
      return h;
    }
    default: return std::unexpected(CompactError::Malformed);
  }
}

// A list or map being filled. The map flag decides which of the two holders is in use, and
// remaining falls by one with each push until close() may be called at 0.
struct Frame {
  bool map = false;
  std::uint64_t remaining = 0;
  std::string pending_key;
  VornValue::List list;
  VornValue::Map entries;

  void push(VornValue v) {
    // A repeated key replaces the earlier value but still uses up one of the announced entries: a
    // count of 2 with the keys k and k closes as a map with one entry.
    if (map) entries.insert_or_assign(std::move(pending_key), std::move(v));
    else list.push_back(std::move(v));
    --remaining;
  }
  VornValue close() {
    return map ? VornValue::from_map(VornMapValue(std::move(entries))) : VornValue::list_from_vec(std::move(list));
  }
};

// The value of an opened list or map, read with a stack of frames.
CompactResult<VornValue> read_nested(ByteCursor& c, Frame first) {
  std::vector<Frame> frames;
  frames.push_back(std::move(first));
  for (;;) {
    // This reference lasts only until frames grows or shrinks, so it is taken anew on each turn
    // and not used after a push or pop.
    Frame& top = frames.back();
    // Checked before anything is read, so that an empty list or map closes without taking bytes
    // that belong to what follows it.
    if (top.remaining == 0) {
      VornValue done = top.close();
      frames.pop_back();
      if (frames.empty()) return done;
      // A finished child counts as one element of its parent, which is counted down only now. For
      // [[1]] the inner list closes first, and this push then brings the outer one to 0.
      frames.back().push(std::move(done));
      continue;
    }
    if (top.map) {
      auto key = text(c);
      if (!key) return std::unexpected(key.error());
      // The key waits in its frame while the value is read. If that value is itself a list or map,
      // many turns can pass before push() uses the key.
      top.pending_key = std::move(*key);
    }
    auto h = read_header(c);
    if (!h) return std::unexpected(h.error());
    if (h->tag == kList || h->tag == kMap) {
      Frame f;
      f.map = h->tag == kMap;
      // Nothing is reserved from the count. Each element takes at least one byte for its tag, so a
      // count larger than the input ends in End once the bytes run out.
      f.remaining = h->count;
      frames.push_back(std::move(f));
    } else {
      top.push(std::move(h->value));
    }
  }
}

CompactResult<VornValue> read_value(ByteCursor& c) {
  auto h = read_header(c);
  if (!h) return std::unexpected(h.error());
  // Scalars and other whole values return here without the cost of a frame stack.
  if (h->tag != kList && h->tag != kMap) return std::move(h->value);
  Frame f;
  f.map = h->tag == kMap;
  f.remaining = h->count;
  return read_nested(c, std::move(f));
}

std::unexpected<VornError> snapshot_error(CompactError e) {
  return decode_error(std::string("Decode snapshot value failed: ") + to_text(e));
}

}  // namespace

const char* to_text(CompactError e) {
  switch (e) {
    case CompactError::End: return "Hit the end of buffer, expected more data";
    case CompactError::BadVarint: return "Found a varint that didn't terminate. Is the usize too big for this platform?";
    case CompactError::BadBool: return "Found a bool that wasn't 0 or 1";
    case CompactError::BadUtf8: return "Tried to parse invalid utf-8";
    case CompactError::Malformed: return "The original data was not well encoded";
    case CompactError::Overflow: return "LEB128 value overflows 64 bits";
  }
  // Reached only by a value that has no case above; it gives callers a valid pointer to append.
  return "";
}

void write_compact_value(std::vector<std::uint8_t>& out, const VornValue& v) { write_one(out, v); }
// Writes the same bytes as write_compact_value; only the order of the arguments differs.
void encode_state_value(const VornValue& v, std::vector<std::uint8_t>& out) { write_one(out, v); }

void write_compact_value_list(std::vector<std::uint8_t>& out, std::span<const VornValue> values) {
  // No list tag goes out ahead of the count, unlike a list written by write_one. The reader has to
  // know what is coming, as decode_list_value does.
  write_uleb(out, values.size());
  for (const auto& v : values) write_one(out, v);
}

void write_compact_value_map(std::vector<std::uint8_t>& out, const VornValue::Map& map) {
  // This form has no tag either. It can be read back by decode_list_value with map set, or by
  // decode_map_value_entries.
  write_uleb(out, map.size());
  for (const auto& [k, v] : map) {
    write_bytes_with_length(out, k);
    write_one(out, v);
  }
}

void write_compact_id(std::vector<std::uint8_t>& out, const ID& id) {
  write_uleb(out, id.peer);
  // The counter is signed and goes through zigzag, so 3 is written as 6; read_compact_id undoes
  // it.
  write_uleb(out, zigzag_encode32(id.counter));
}

void write_compact_id_list(std::vector<std::uint8_t>& out, std::span<const ID> ids) {
  write_uleb(out, ids.size());
  for (const auto& id : ids) write_compact_id(out, id);
}

void write_compact_container_id(std::vector<std::uint8_t>& out, const ContainerID& id) {
  // The leading byte tells the two forms apart, 0 for a root with its name and 1 for an id made of
  // peer and counter. The type byte comes last in both.
  if (id.is_root) {
    out.push_back(0);
    write_bytes_with_length(out, id.name.as_str());
  } else {
    out.push_back(1);
    write_compact_id(out, {id.peer, id.counter});
  }
  out.push_back(kind_value_number(id.type));
}

void write_compact_interned_string(std::vector<std::uint8_t>& out, const InternalString& s) {
  write_bytes_with_length(out, s.as_str());
}

void write_compact_interned_string_list(std::vector<std::uint8_t>& out, std::span<const InternalString> list) {
  write_uleb(out, list.size());
  for (const auto& s : list) write_compact_interned_string(out, s);
}

void write_compact_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  write_bytes_with_length(out, bytes);
}

void write_compact_byte_string_list(std::vector<std::uint8_t>& out, std::span<const std::span<const std::uint8_t>> list) {
  write_uleb(out, list.size());
  for (const auto& b : list) write_bytes_with_length(out, b);
}

void write_compact_u64_list(std::vector<std::uint8_t>& out, std::span<const std::uint64_t> list) {
  write_uleb(out, list.size());
  for (auto v : list) write_uleb(out, v);
}

CompactResult<ID> read_compact_id(ByteCursor& c) {
  // Works on a copy of the cursor, so a failure in either number leaves the caller's position as
  // it was. Only a complete id moves it.
  ByteCursor probe = c;
  auto peer = u64(probe);
  if (!peer) return std::unexpected(peer.error());
  auto counter = u32(probe);
  if (!counter) return std::unexpected(counter.error());
  c = probe;
  return ID{*peer, zigzag_decode32(*counter)};
}

CompactResult<ContainerID> read_compact_container_id(ByteCursor& c) {
  // Reads from the caller's cursor directly. Unlike read_compact_id, a failure after this point
  // can leave it partway through the container id.
  auto variant = u32(c);
  if (!variant) return std::unexpected(variant.error());
  if (*variant == 0) {
    auto name = read_compact_interned_string(c);
    if (!name) return std::unexpected(name.error());
    auto type = byte(c);
    if (!type) return std::unexpected(type.error());
    ContainerID id;
    id.is_root = true;
    id.name = std::move(*name);
    id.type = kind_from_value_number(*type);
    return id;
  }
  if (*variant == 1) {
    auto id = read_compact_id(c);
    if (!id) return std::unexpected(id.error());
    auto type = byte(c);
    if (!type) return std::unexpected(type.error());
    return ContainerID::normal(id->peer, id->counter, kind_from_value_number(*type));
  }
  return std::unexpected(CompactError::Malformed);
}

CompactResult<InternalString> read_compact_interned_string(ByteCursor& c) {
  auto s = text(c);
  if (!s) return std::unexpected(s.error());
  return InternalString(*s);
}

CompactResult<std::uint64_t> read_leb128_u64_strict(ByteCursor& c) {
  std::uint64_t v = 0;
  // q runs ahead while c.p is written only at the end of a number, so running out of input leaves
  // the cursor where it was.
  const std::uint8_t* q = c.p;
  for (int i = 0;; ++i) {
    if (q == c.end) return std::unexpected(CompactError::End);
    const std::uint8_t b = *q++;
    // Nine bytes carry 63 bits, so the tenth has room for just one more. A 2 there would be bit
    // 64, and a set continuation bit would announce an eleventh byte; both are larger than 1.
    if (i == 9 && b > 1) {
      // Consume the rest of the number before reporting it.
      std::uint8_t last = b;
      while (last & 0x80) {
        if (q == c.end) return std::unexpected(CompactError::End);
        last = *q++;
      }
      c.p = q;
      return std::unexpected(CompactError::Overflow);
    }
    // A tenth byte is either the last one or was caught above, so i stops at 9 and the shift at
    // 63, within the width of the type.
    if (i < 10) v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      c.p = q;
      return v;
    }
  }
}

CompactResult<std::vector<ID>> read_compact_id_list_body(ByteCursor& c, std::uint64_t count) {
  std::vector<ID> ids;
  // Every id takes at least two bytes; reserve only what the input can hold.
  if (count <= c.remaining()) ids.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, 65536)));
  for (std::uint64_t i = 0; i < count; ++i) {
    auto id = read_compact_id(c);
    if (!id) return std::unexpected(id.error());
    ids.push_back(*id);
  }
  return ids;
}

Result<VornValue> decode_state_value(ByteCursor& c) {
  // On success the cursor stands just behind the value, so several values can be decoded from one
  // buffer in a row.
  auto v = read_value(c);
  if (!v) return snapshot_error(v.error());
  return std::move(*v);
}

Result<std::pair<VornValue, std::span<const std::uint8_t>>> decode_list_value(std::span<const std::uint8_t> bytes,
                                                                                bool map) {
  ByteCursor c(bytes);
  auto n = u64(c);
  if (!n) return snapshot_error(n.error());
  // The bytes hold a count but no tag for the outer value, so the frame is built by hand and the
  // caller's flag says whether the count means elements or pairs.
  Frame f;
  f.map = map;
  f.remaining = *n;
  auto v = read_nested(c, std::move(f));
  if (!v) return snapshot_error(v.error());
  // The unread tail goes back as a view into bytes, so the caller's buffer must outlive it.
  return std::pair{std::move(*v), c.rest()};
}

Result<std::pair<std::map<std::string, VornValue>, std::span<const std::uint8_t>>> decode_map_value_entries(
    std::span<const std::uint8_t> bytes) {
  ByteCursor c(bytes);
  auto n = u64(c);
  if (!n) return snapshot_error(n.error());
  std::map<std::string, VornValue> out;
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto key = text(c);
    if (!key) return snapshot_error(key.error());
    auto v = read_value(c);
    if (!v) return snapshot_error(v.error());
    // A key that occurs twice keeps its last value, the same rule that Frame::push follows.
    out.insert_or_assign(std::move(*key), std::move(*v));
  }
  return std::pair{std::move(out), c.rest()};
}

}  // namespace vorn
