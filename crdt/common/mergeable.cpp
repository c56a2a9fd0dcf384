/*
 * Derives the ID of a child container from its parent map, key and kind, so equal inputs give the
 * same root name, and reads such names back. A name is a prefix, an origin ('@' with peer and
 * counter, or '$' with a root name), then one '>' and escaped key for each level. Parsing
 * validates the whole body first and then splits at the last bare '>' to get the direct parent. A
 * map entry can hold a short binary marker in place of the child; its checksum covers parent, key
 * and kind, and resolving turns a matching marker into the child's ID.
 */
#include "crdt/common/mergeable.h"

#include <array>

#include "crdt/common/fault.h"
#include "crdt/common/id_codec.h"
#include "crdt/common/leb128.h"

namespace vorn {
namespace {

constexpr std::uint8_t kMarkerTag[4] = {0x00, 0x56, 0x4D, 0x01};
constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

// Table-driven, reflected CRC-32 that returns the running state without the final inversion; the
// caller applies that.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0xFFFFFFFFu) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  for (std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

bool is_base36_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// Base-36 digits (no leading zero unless "0") fitting in 64 bits.
std::optional<std::uint64_t> parse_base36_u64(std::string_view s) {
  // Refusing leading zeros leaves each number one spelling, so two different names cannot stand
  // for the same peer.
  if (s.empty() || (s[0] == '0' && s.size() > 1)) return std::nullopt;
  // Before each step v fits 64 bits, so v * 36 + 35 fits easily in 128 and the overflow test below
  // sees the true value.
  unsigned __int128 v = 0;
  for (char c : s) {
    if (!is_base36_digit(c)) return std::nullopt;
    v = v * 36 + static_cast<unsigned>(kDigits.find(c));
    if (v > ~0ull) return std::nullopt;
  }
  return static_cast<std::uint64_t>(v);
}

// The first unescaped '>' ('\' makes the next character ordinary).
std::optional<std::size_t> find_first_unescaped_gt(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\') ++i;
    else if (t[i] == '>') return i;
  }
  return std::nullopt;
}

bool is_plain_root_name(std::string_view name) {
  return !name.empty() && !name.starts_with(kMergeablePrefix) && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

// Leaves no raw '/', no zero byte and no bare '>' in the result, so a bare '>' can only be a
// separator between levels. The key "a/b>c" becomes "a\sb\>c".
std::string escape_mergeable_key(std::string_view key) {
  std::string out;
  for (char c : key) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '/': out += "\\s"; break;
      case '\0': out += "\\0"; break;
      case '>': out += "\\>"; break;
      default: out += c;
    }
  }
  return out;
}

// Inverse of escape_mergeable_key, and strict: raw '/' or zero bytes, unknown escapes and a lone
// backslash at the end give no result.
std::optional<std::string> unescape_mergeable_key(std::string_view t) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '/' || c == '\0') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == t.size()) return std::nullopt;
    switch (t[i]) {
      case '\\': out += '\\'; break;
      case 's': out += '/'; break;
      case '0': out += '\0'; break;
      case '>': out += '>'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// A bare '>' has no backslash in front that escapes it. A backslash as the last character voids
// the whole search, even when a separator was found before it.
std::optional<std::size_t> find_last_unescaped_gt(std::string_view t) {
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\') {
      if (i + 1 == t.size()) return std::nullopt;
      ++i;
    } else if (t[i] == '>') {
      last = i;
    }
  }
  return last;
}

void write_base36(std::string& out, std::uint64_t v) {
  // The largest 64-bit value needs 13 base-36 digits, so 16 are enough. Digits come out lowest
  // first and are copied in reverse; the do loop makes 0 write one digit.
  char buf[16];
  int n = 0;
  do {
    buf[n++] = kDigits[v % 36];
    v /= 36;
  } while (v);
  while (n) out += buf[--n];
}

std::optional<std::int32_t> parse_base36_i32(std::string_view t) {
  if (t == "0") return 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (negative) t.remove_prefix(1);
  // Plain "0" has returned already, so this refuses "-0" and leading zeros as well as an empty
  // number.
  if (t.empty() || t[0] == '0') return std::nullopt;
  auto v = parse_base36_u64(t);
  if (!v) return std::nullopt;
  if (negative) {
    // A negative number may be one larger in magnitude than a positive one, and the negation is
    // done in 64 bits so that 2147483648 can be turned round.
    if (*v > 2147483648ull) return std::nullopt;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(*v));
  }
  if (*v > 2147483647ull) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// Splits at the first bare '>', so the left part is the outermost origin and the rest holds the
// keys of all levels. In "$root>a>b" the origin is "$root" and the rest "a>b"; the second loop
// lets bare '>' pass for that reason.
bool is_well_formed_mergeable_body(std::string_view body) {
  const auto gt = find_first_unescaped_gt(body);
  if (!gt || *gt == 0) return false;
  const std::string_view parent = body.substr(0, *gt), key = body.substr(*gt + 1);
  if (parent[0] == '@') {
    const std::string_view rest = parent.substr(1);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    if (!parse_base36_u64(rest.substr(0, colon))) return false;
    if (!parse_base36_i32(rest.substr(colon + 1))) return false;
  } else if (parent[0] == '$' && parent.size() > 1) {
    const std::string_view name = parent.substr(1);
    if (name.starts_with(kMergeablePrefix)) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '/' || name[i] == '\0') return false;
      if (name[i] == '\\') {
        if (i + 1 == name.size() || (name[i + 1] != '>' && name[i + 1] != '\\')) return false;
        ++i;
      }
    }
  } else {
    return false;
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '/' || key[i] == '\0') return false;
    if (key[i] == '\\') {
      if (i + 1 == key.size()) return false;
      const char n = key[i + 1];
      if (n != '>' && n != '\\' && n != 's' && n != '0') return false;
      ++i;
    }
  }
  return true;
}

bool is_mergeable(const ContainerID& id) {
  if (!id.is_root) return false;
  const auto name = id.name.as_str();
  return name.starts_with(kMergeablePrefix) && is_well_formed_mergeable_body(name.substr(kMergeablePrefix.size()));
}

ContainerID mergeable_child_id(const ContainerID& parent, std::string_view key, ContainerType child) {
  check(parent.type.kind == ContainerKind::Map, "mergeable child parent must be a map");
  std::string name(kMergeablePrefix);
  // A mergeable parent hands over its body without the prefix, so the prefix occurs once however
  // deep the nesting: key "b" under "$root>a" gives "$root>a>b".
  if (is_mergeable(parent)) {
    name += parent.name.as_str().substr(kMergeablePrefix.size());
  } else if (!parent.is_root) {
    name += '@';
    write_base36(name, parent.peer);
    name += ':';
    if (parent.counter < 0) name += '-';
    // Widened first, because the magnitude of the smallest 32-bit counter does not fit 32 bits.
    // Peer 36 with counter -5 is written "@10:-5".
    const std::int64_t c = parent.counter;
    write_base36(name, static_cast<std::uint64_t>(c < 0 ? -c : c));
  } else {
    name += '$';
    name += escape_mergeable_key(parent.name.as_str());
  }
  name += '>';
  name += escape_mergeable_key(key);
  return ContainerID::root(std::move(name), child);
}

std::optional<MergeableChild> parse_mergeable_child_id(const ContainerID& id) {
  if (!is_mergeable(id)) return std::nullopt;
  const std::string_view body = id.name.as_str().substr(kMergeablePrefix.size());
  const auto gt = find_last_unescaped_gt(body);
  if (!gt) return std::nullopt;
  const std::string_view parent_part = body.substr(0, *gt);
  auto key = unescape_mergeable_key(body.substr(*gt + 1));
  if (!key) return std::nullopt;
  const ContainerType map{ContainerKind::Map, 0};
  // A bare '>' still in the left part means the direct parent is itself a mergeable child, so its
  // name is rebuilt by putting the prefix back. Otherwise the part is an origin and is decoded
  // below.
  if (find_last_unescaped_gt(parent_part))
    return MergeableChild{ContainerID::root(std::string(kMergeablePrefix) + std::string(parent_part), map), *key, id.type};
  auto parent = unescape_mergeable_key(parent_part);
  if (!parent || parent->empty()) return std::nullopt;
  if ((*parent)[0] == '@') {
    const std::string_view rest = std::string_view(*parent).substr(1);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto peer = parse_base36_u64(rest.substr(0, colon));
    auto counter = parse_base36_i32(rest.substr(colon + 1));
    if (!peer || !counter) return std::nullopt;
    return MergeableChild{ContainerID::normal(*peer, *counter, map), *key, id.type};
  }
  // The name must be one that is not itself in the mergeable form; an empty name or one with '/'
  // or a zero byte is refused too.
  if ((*parent)[0] == '$' && is_plain_root_name(std::string_view(*parent).substr(1)))
    return MergeableChild{ContainerID::root(parent->substr(1), map), *key, id.type};
  return std::nullopt;
}

// Parent and key each carry their length, so moving a byte from one to the other changes the
// input. The low 24 bits of the inverted CRC are kept, to fit three marker bytes.
std::uint32_t mergeable_marker_checksum(const ContainerID& parent, std::string_view key, ContainerType child) {
  std::vector<std::uint8_t> input(kMergeableMarkerLabel.begin(), kMergeableMarkerLabel.end());
  write_bytes_with_length(input, container_id_to_bytes(parent));
  write_bytes_with_length(input, key);
  input.push_back(kind_byte_code(child));
  return ~crc32(input) & 0xFFFFFF;
}

VornValue mergeable_marker(const ContainerID& parent, std::string_view key, ContainerType child) {
  const std::uint32_t check = mergeable_marker_checksum(parent, key, child);
  // Eight bytes: four of tag, one for the kind, then the checksum from its highest byte. A
  // checksum of 0x123456 ends the marker with 0x12, 0x34, 0x56.
  return VornValue::from_binary({kMarkerTag[0], kMarkerTag[1], kMarkerTag[2], kMarkerTag[3], kind_byte_code(child),
                                 static_cast<std::uint8_t>(check >> 16), static_cast<std::uint8_t>(check >> 8),
                                 static_cast<std::uint8_t>(check)});
}

std::optional<ContainerType> is_mergeable_marker(const ContainerID& parent, std::string_view key, const VornValue& value) {
  if (!value.is(VornValue::Kind::Binary)) return std::nullopt;
  const auto& b = value.as_binary();
  if (b.size() != 8 || !std::equal(b.begin(), b.begin() + 4, kMarkerTag)) return std::nullopt;
  // Kind codes above 5 are turned away before the conversion and the checksum.
  if (b[4] > 5) return std::nullopt;
  const ContainerType kind = kind_from_byte_code(b[4]);
  // Recomputed from the place where the value was found, so a marker copied under another key or
  // parent is normally treated as ordinary binary data.
  const std::uint32_t check = mergeable_marker_checksum(parent, key, kind);
  if (b[5] != ((check >> 16) & 0xFF) || b[6] != ((check >> 8) & 0xFF) || b[7] != (check & 0xFF)) return std::nullopt;
  return kind;
}

// Values that are not a marker for this very parent and key come back unchanged.
VornValue resolve_mergeable_value(const ContainerID& parent, std::string_view key, VornValue value) {
  if (auto kind = is_mergeable_marker(parent, key, value)) return VornValue::container(mergeable_child_id(parent, key, *kind));
  return value;
}

}  // namespace vorn
