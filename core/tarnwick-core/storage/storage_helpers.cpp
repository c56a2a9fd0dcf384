/*
 * Implements small helpers around the storage code, some pure and some running one SQL statement
 * on the caller's connection. The three key-id readers meet in the JSON codec of HexKeyId, which
 * calls back into detail::parse_key_id here. The text helpers walk UTF-8 one character at a time
 * and pass over a malformed byte singly, so they always advance. The database helpers prepare a
 * cached statement, bind and run it, and turn a failure at either step into a storage error.
 */
#include "core/tarnwick-core/storage/storage_helpers.h"

#include <istream>
#include <iterator>

#include "core/json/value.h"
#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/e2e/key_id_text.h"
#include "core/tarnwick-core/storage/ed25519.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/storage_helpers_json.h"

namespace tw::core {

namespace {

// Writes seven bits per byte, lowest first, with the top bit set on all but the last byte: 300
// becomes 172, 2. Zero still writes one byte.
void put_varint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// The base letter of a Latin letter with a diacritic, or 0.
char base_letter(char32_t c) {
  struct Group {
    char base;
    std::u32string_view chars;
  };
  static constexpr Group kGroups[] = {
      {'a', U"àáâãäåāăą"}, {'c', U"çćĉċč"},       {'d', U"ďđ"},          {'e', U"èéêëēĕėęě"},
      {'g', U"ĝğġģ"},      {'h', U"ĥħ"},          {'i', U"ìíîïĩīĭįı"},    {'j', U"ĵ"},
      {'k', U"ķ"},         {'l', U"ĺļľŀł"},       {'n', U"ñńņň"},        {'o', U"òóôõöøōŏő"},
      {'r', U"ŕŗř"},       {'s', U"śŝşš"},        {'t', U"ţťŧ"},         {'u', U"ùúûüũūŭůűų"},
      {'w', U"ŵ"},         {'y', U"ýÿŷ"},         {'z', U"źżž"},
  };
  // All letters of the table lie between U+00C0 and U+017F, so other characters skip the search.
  // The table holds lower-case letters only; the caller must lower the text first.
  if (c < 0xC0 || c > 0x17F) return 0;
  for (const Group& g : kGroups) {
    if (g.chars.find(c) != std::u32string_view::npos) return g.base;
  }
  return 0;
}

bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

namespace detail {

std::optional<HexKeyId> parse_key_id(std::string_view text) {
  // The qualified name matters: a bare parse_key_id would find this very function and recurse
  // without end.
  auto id = tw::core::parse_key_id(text);
  if (!id) return std::nullopt;
  return HexKeyId{*id};
}

}  // namespace detail

json::JsonResult<HexKeyId> check_key_id(const json::Value& value) { return json::from_value<HexKeyId>(value); }

json::JsonResult<HexKeyId> check_key_id_text(std::string_view json_text) {
  return json::from_text<HexKeyId>(json_text);
}

json::JsonResult<HexKeyId> check_key_id_stream(std::istream& in) {
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return check_key_id_text(text);
}

std::vector<uint8_t> encode_version_vector(const VersionVector& vv) {
  std::vector<uint8_t> out;
  put_varint(out, vv.size());
  for (const auto& [peer, counter] : vv) {
    put_varint(out, peer);
    const int64_t c = counter;
    // Zigzag keeps small counters short whatever their sign: 0, -1, 1, -2 become 0, 1, 2, 3. The
    // counter is widened to 64 bits first because negating INT32_MIN would overflow 32 bits.
    put_varint(out, c >= 0 ? static_cast<uint64_t>(c) * 2 : static_cast<uint64_t>(-c) * 2 - 1);
  }
  return out;
}

std::string fold_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // Decoding moves a copy forward, so after a failure `text` still stands at the bad byte and
    // exactly that byte is taken over.
    std::string_view rest = text;
    auto c = schema::decode_utf8(rest);
    if (!c) {
      out += text.front();  // a malformed byte is kept as it is
      text.remove_prefix(1);
      continue;
    }
    text = rest;
    // One character may have a lower-case form of several: İ gives i and a combining dot, and each
    // is looked up on its own.
    for (char32_t l : schema::lower_form(*c)) {
      if (char b = base_letter(l)) {
        out += b;
      } else {
        platform::append_utf8(out, l);
      }
    }
  }
  return out;
}

std::string attachment_file_name(std::string_view given, std::string_view extension) {
  // Both separators count on every platform, since the name may come from another system. A path
  // that ends in a separator leaves nothing and gets the fallback name.
  if (auto cut = given.find_last_of("/\\"); cut != std::string_view::npos) given.remove_prefix(cut + 1);
  std::string kept;
  size_t characters = 0;
  while (!given.empty() && characters < 200) {
    std::string_view rest = given;
    auto c = schema::decode_utf8(rest);
    const size_t width = c ? given.size() - rest.size() : 1;
    // Control characters are dropped without counting towards the 200; a malformed byte is kept
    // and counts as one character.
    if (!c || !is_control_char(*c)) {
      kept.append(given.substr(0, width));
      ++characters;
    }
    given.remove_prefix(width);
  }
  // Trimming comes after the cut, so outer spaces use up part of the 200, and a name of spaces
  // alone falls through to the fallback.
  std::string name(schema::trim_unicode_space(kept));
  if (name.empty()) return "file." + std::string(extension);
  return name;
}

bool text_less_than(std::string_view a, std::string b) { return std::string_view(b) < a; }

std::string empty_json_object() { return "{}"; }

std::optional<std::string> json_collection_id(const json::Value& object) {
  const json::Value* v = object.is_object() ? object.find("collectionId") : nullptr;
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

bool json_mentions_any(std::span<const std::string> needles, const json::Value& value) {
  bool any = false;
  // Settled before the value is written out as text, which can be costly for a large document. An
  // empty needle has to be skipped in the search too, because find reports it at position 0 of any
  // text.
  for (const std::string& n : needles) any = any || !n.empty();
  if (!any) return false;
  const std::string text = json::to_json(value);
  for (const std::string& n : needles) {
    if (!n.empty() && text.find(n) != std::string::npos) return true;
  }
  return false;
}

Result<void> delete_parked_line(Connection& conn, std::string_view device, int64_t n) {
  auto st = prepare_sql_cached(conn, "DELETE FROM main.sync_e2e_parked WHERE device = ?1 AND n = ?2");
  if (!st) return std::unexpected(map_sqlite_error(std::move(st.error())));
  auto r = run_prepared_statement(*st, {device, n});
  if (!r) return std::unexpected(map_sqlite_error(std::move(r.error())));
  return {};
}

Result<void> delete_next_inbox_line(Side side, std::string_view device, int64_t n, Connection& conn) {
  static constexpr std::string_view kMain = "DELETE FROM main.sync_inbox WHERE device = ?1 AND n = ?2";
  static constexpr std::string_view kLocked = "DELETE FROM locked.sync_inbox WHERE device = ?1 AND n = ?2";
  // A schema name cannot be bound as a parameter, so each side has its own fixed statement and
  // only device and number are bound.
  auto st = prepare_sql_cached(conn, side == Side::Main ? kMain : kLocked);
  if (!st) return std::unexpected(map_sqlite_error(std::move(st.error())));
  auto r = run_prepared_statement(*st, {device, n + 1});
  if (!r) return std::unexpected(map_sqlite_error(std::move(r.error())));
  return {};
}

bool verify_device_list_signature(std::string_view text, DeviceListSigner signer) {
  // The signed bytes are the domain followed by the text, so a signature over the bare text does
  // not pass.
  std::vector<uint8_t> message(kDeviceListDomain.begin(), kDeviceListDomain.end());
  message.insert(message.end(), text.begin(), text.end());
  const bool ok = verify_ed25519(signer.public_key, message, signer.signature);
  signer = {};
  return ok;
}

Result<Side> entry_schema_name(Connection& conn, std::string_view entry_id) {
  auto attached = locked_attached(conn);
  if (!attached) return std::unexpected(std::move(attached.error()));
  // This must come before the query: with no locked schema attached, preparing a statement on
  // locked.entry would fail instead of answering Main.
  if (!*attached) return Side::Main;
  auto st = prepare_sql_cached(conn, "SELECT 1 FROM locked.entry WHERE id = ?1");
  if (!st) return std::unexpected(map_sqlite_error(std::move(st.error())));
  auto found = query_row_optional(*st, {entry_id}, column<int64_t>(0));
  if (!found) return std::unexpected(map_sqlite_error(std::move(found.error())));
  return found->has_value() ? Side::Locked : Side::Main;
}

}  // namespace tw::core
