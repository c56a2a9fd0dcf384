/*
 * Converts operation ids, container ids and container kinds between memory, text and bytes.
 * Container texts are split here and their pieces go to parse_id and parse_container_type, which
 * share the strict decimal reader parse_decimal; container keys go through the byte-code pair of
 * kind functions. Malformed input comes back as an error Result or as nullopt, so callers must
 * test the result before using it.
 */
#include "crdt/common/id_codec.h"

#include <fmt/format.h>

#include <limits>

#include "crdt/common/leb128.h"
#include "crdt/common/utf8.h"

namespace vorn {
namespace {

bool all_digits(std::string_view s) {
  // An empty text is rejected here, which is how "@5", "-@5" and "Foo()" fail.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Decimal digits into a value of at most `limit`; false on overflow.
bool parse_decimal(std::string_view s, std::uint64_t limit, std::uint64_t& out) {
  if (!all_digits(s)) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d <= limit without computing it, so the product cannot wrap. With limit 255,
    // "256" reaches v = 25, d = 6 and stops because 25 > 249 / 10 = 24, while "255" passes since
    // 250 / 10 = 25. The limit must be at least 9, or limit - d would wrap.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

}  // namespace

Result<ID> parse_id(std::string_view text) {
  const auto bad = [] { return decode_error("Invalid ID format"); };
  const auto at = text.find('@');
  if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return bad();
  std::string_view counter = text.substr(0, at), peer = text.substr(at + 1);
  bool negative = false;
  if (!counter.empty() && (counter[0] == '+' || counter[0] == '-')) {
    negative = counter[0] == '-';
    // Only one sign is removed; in "+-1@2" the remaining '-' is no digit, so the text is refused.
    counter.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  // The negative side reaches one further: "-2147483648@1" is the lowest counter, but
  // "2147483648@1" is an error.
  const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  if (!parse_decimal(counter, limit, magnitude)) return bad();
  if (!peer.empty() && peer[0] == '+') peer.remove_prefix(1);
  std::uint64_t p = 0;
  if (!parse_decimal(peer, std::numeric_limits<std::uint64_t>::max(), p)) return bad();
  // Negating in 64 bits matters for magnitude 2147483648, which does not fit a Counter before the
  // sign is applied.
  const std::int64_t c = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return ID{p, static_cast<Counter>(c)};
}

Result<ID> id_from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 12)
    return decode_error(fmt::format("Invalid ID bytes. Expected 12 bytes but got {} bytes", bytes.size()));
  ID id;
  // Big-endian, the reverse of id_to_bytes: each step pushes the earlier bytes up, so the first
  // byte ends as the highest.
  for (int i = 0; i < 8; ++i) id.peer = (id.peer << 8) | bytes[i];
  std::uint32_t c = 0;
  for (int i = 8; i < 12; ++i) c = (c << 8) | bytes[i];
  id.counter = static_cast<Counter>(c);
  return id;
}

// An unknown kind returns its raw byte even when that is a known code, so Unknown(3) reads back as
// Tree.
std::uint8_t kind_byte_code(ContainerType t) {
  return t.kind == ContainerKind::Unknown ? t.unknown : static_cast<std::uint8_t>(t.kind);
}

ContainerType kind_from_byte_code(std::uint8_t code) {
  // The cast relies on the enumerators Map to Counter having the values 0 to 5; renumbering them
  // would change stored keys.
  if (code <= 5) return {static_cast<ContainerKind>(code), 0};
  return {ContainerKind::Unknown, code};
}

std::uint8_t kind_value_number(ContainerType t) {
  switch (t.kind) {
    case ContainerKind::Text: return 0;
    case ContainerKind::Map: return 1;
    case ContainerKind::List: return 2;
    case ContainerKind::MovableList: return 3;
    case ContainerKind::Tree: return 4;
    case ContainerKind::Counter: return 5;
    case ContainerKind::Unknown: break;
  }
  // Unknown(3) gives 3, the same as MovableList, so the number alone does not tell them apart;
  // hash_container_id handles Unknown before calling here.
  return t.unknown;
}

ContainerType kind_from_value_number(std::uint8_t n) {
  // The position in this table is the value number, so its order must mirror the switch in
  // kind_value_number.
  static constexpr ContainerKind kinds[] = {ContainerKind::Text, ContainerKind::Map, ContainerKind::List,
                                            ContainerKind::MovableList, ContainerKind::Tree, ContainerKind::Counter};
  if (n < 6) return {kinds[n], 0};
  return {ContainerKind::Unknown, n};
}

Result<ContainerType> parse_container_type(std::string_view text) {
  struct Name {
    std::string_view a, b;
    ContainerKind kind;
  };
  static constexpr Name names[] = {{"Map", "map", ContainerKind::Map},
                                   {"List", "list", ContainerKind::List},
                                   {"Text", "text", ContainerKind::Text},
                                   {"Tree", "tree", ContainerKind::Tree},
                                   {"Counter", "counter", ContainerKind::Counter},
                                   {"MovableList", "movableList", ContainerKind::MovableList}};
  for (const auto& n : names)
    if (text == n.a || text == n.b) return ContainerType{n.kind, 0};
  const auto unknown = [&] {
    return decode_error(fmt::format(
        "Unknown container type \"{}\". The valid options are Map|List|Text|Tree|MovableList.", text));
  };
  if (!text.empty() && text.back() == ')') {
    const auto open = text.find('(');
    if (open == std::string_view::npos) return decode_error(fmt::format("Invalid container type string \"{}\"", text));
    // Takes what lies between the first '(' and the final ')'; the word in front is ignored. For
    // "Foo(7)" the size is 6 and open is 3, so one character is taken and the result is
    // Unknown(7).
    std::string_view number = text.substr(open + 1, text.size() - open - 2);
    if (!number.empty() && number[0] == '+') number.remove_prefix(1);
    std::uint64_t v = 0;
    if (!parse_decimal(number, 255, v)) return unknown();
    return ContainerType{ContainerKind::Unknown, static_cast<std::uint8_t>(v)};
  }
  return unknown();
}

std::vector<std::uint8_t> container_id_to_bytes(const ContainerID& id) {
  std::vector<std::uint8_t> out;
  // The top bit of the first byte marks a root id, which leaves seven bits for the kind.
  const std::uint8_t code = kind_byte_code(id.type) & 0x7F;
  if (id.is_root) {
    const auto name = id.name.as_str();
    // One kind byte, at most ten bytes of LEB128 for a 64-bit length, then the name.
    out.reserve(1 + 10 + name.size());
    out.push_back(0x80 | code);
    write_bytes_with_length(out, name);
    return out;
  }
  out.reserve(13);
  out.push_back(code);
  // Lowest byte first, unlike the big-endian id_to_bytes; the two key forms are not
  // interchangeable.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(id.peer >> (8 * i)));
  const auto c = static_cast<std::uint32_t>(id.counter);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
  return out;
}

Result<ContainerID> container_id_from_bytes(std::span<const std::uint8_t> bytes) {
  const auto bad = [] { return decode_error("Decode container id failed"); };
  if (bytes.empty()) return bad();
  const ContainerType type = kind_from_byte_code(bytes[0] & 0x7F);
  if (bytes[0] & 0x80) {
    ByteCursor c(bytes.subspan(1));
    const auto len = read_uleb(c);
    // The length must match the remaining bytes exactly, so both a cut-off name and trailing bytes
    // are refused.
    if (!len.ok() || len.value != c.remaining()) return bad();
    if (!is_valid_utf8(c.rest())) return bad();
    return ContainerID::root(std::string(reinterpret_cast<const char*>(c.p), c.remaining()), type);
  }
  if (bytes.size() != 13) return bad();
  PeerID peer = 0;
  for (int i = 0; i < 8; ++i) peer |= static_cast<PeerID>(bytes[1 + i]) << (8 * i);
  std::uint32_t counter = 0;
  for (int i = 0; i < 4; ++i) counter |= static_cast<std::uint32_t>(bytes[9 + i]) << (8 * i);
  return ContainerID::normal(peer, static_cast<Counter>(counter), type);
}

std::optional<ContainerID> parse_container_id(std::string_view text) {
  if (!text.starts_with("cid:")) return std::nullopt;
  std::string_view rest = text.substr(4);
  if (rest.size() > 4 && rest.starts_with("root-")) {
    rest.remove_prefix(5);
    // The last colon separates the kind, since a root name may contain colons itself: "a:b:Map" is
    // the name "a:b" and the kind Map. A colon at position 0 means an empty name and is refused.
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto type = parse_container_type(rest.substr(colon + 1));
    if (!type) return std::nullopt;
    return ContainerID::root(std::string(rest.substr(0, colon)), *type);
  }
  const auto colon = rest.find(':');
  // A normal id holds exactly one colon, so "1@2:3:Text" is refused rather than split at a guess.
  if (colon == std::string_view::npos || rest.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  auto id = parse_id(rest.substr(0, colon));
  if (!id) return std::nullopt;
  auto type = parse_container_type(rest.substr(colon + 1));
  if (!type) return std::nullopt;
  return ContainerID::normal(id->peer, id->counter, *type);
}

std::optional<ContainerID> parse_container_reference(std::string_view text) {
  if (!text.starts_with(kContainerReferencePrefix)) return std::nullopt;
  return parse_container_id(text.substr(kContainerReferencePrefix.size()));
}

bool is_valid_root_container_name(std::string_view name) {
  // The prefix includes its colon, so a name that is only the emoji is still accepted.
  if (name.empty() || name.starts_with(kMergeablePrefix)) return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string debug_text(const std::vector<ContainerID>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += debug_text(ids[i]);
  }
  return out + "]";
}

}  // namespace vorn
