// Small operations that live beside the storage code and serve sync, purge, documents, the
// command engine and attachments: key-id reading, the compact version-vector encoding, text
// folding for word matching, clean attachment names, the sync tables' line deletions, the
// device-list signature check, mention search in JSON, and which file holds an entry.
//
// Contract: statements that name a schema take it from `Side`, never from data; database
// failures come back as the storage EngineError of map_sqlite_error.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::json {
class Value;
}

namespace tw::core {

// ---- key ids ----

// The 16 bytes of a key id, written in JSON as 32 hexadecimal digits.
struct HexKeyId {
  std::array<uint8_t, 16> bytes{};
  bool operator==(const HexKeyId&) const = default;
};

inline constexpr std::string_view kKeyIdError = "a key id is 32 hex digits";

// Reads a key id: a JSON string whose text, without outer white space, is 32 hexadecimal
// digits of either case. A non-string is the reader's type error; any other text is
// kKeyIdError. The three forms behave alike.
json::JsonResult<HexKeyId> check_key_id(const json::Value& value);
json::JsonResult<HexKeyId> check_key_id_text(std::string_view json_text);
json::JsonResult<HexKeyId> check_key_id_stream(std::istream& in);

// ---- version vectors ----

// A CRDT version vector: peer id to counter.
using VersionVector = std::map<uint64_t, int32_t>;

// The entry count as an unsigned LEB128 varint, then per entry in map order the peer id
// (unsigned LEB128) and the counter (zigzag LEB128). Nothing else.
std::vector<uint8_t> encode_version_vector(const VersionVector& vv);

// ---- texts ----

// Each character replaced by its full Unicode lower-case form, then Latin letters with
// diacritics replaced by their base letter (à -> a, ł -> l, ...). Letters without a base
// letter (æ, ð, þ, ß, œ, ŋ) stay. Malformed bytes are kept as they are.
std::string fold_text(std::string_view text);

// The name to show and store for a new attachment: the last path part of `given` (after "/"
// or "\"), without control characters, at most 200 characters, trimmed; "file." + extension
// when nothing is left.
std::string attachment_file_name(std::string_view given, std::string_view extension);

// Byte-wise: true when `b` sorts before `a` (a prefix sorts first). Takes `b` to release it.
bool text_less_than(std::string_view a, std::string b);

// The text "{}": the default of a missing per-field clock document.
std::string empty_json_object();

// ---- JSON ----

// The object's text member "collectionId"; nothing when absent, not text or not an object.
std::optional<std::string> json_collection_id(const json::Value& object);

// Whether the value's compact JSON text contains any of `needles` as a substring: in a key, a
// value or inside a text. This is the one rule by which a purge finds the log lines and row
// changes that mention a purged id. Empty needles are ignored: an empty id must never match
// every line (the purge deletes what this finds). An empty list, or a list of only empty
// texts, never matches.
bool json_mentions_any(std::span<const std::string> needles, const json::Value& value);

// ---- sync tables ----

// Deletes the parked line `n` of `device` from main.sync_e2e_parked.
Result<void> delete_parked_line(Connection& conn, std::string_view device, int64_t n);

// Deletes the inbox line numbered n + 1 of `device` from `side`'s sync_inbox.
Result<void> delete_next_inbox_line(Side side, std::string_view device, int64_t n, Connection& conn);

// ---- device list ----

// The 8 bytes that precede every signed device-list text; whatever signs device-list entries
// must use the same ones.
inline constexpr std::string_view kDeviceListDomain = "twkdlst1";

// Who signed a device-list text: the Ed25519 public key and the signature.
struct DeviceListSigner {
  std::array<uint8_t, 32> public_key{};
  std::array<uint8_t, 64> signature{};
};

// True when the signer's signature holds over kDeviceListDomain followed by `text`. Takes the
// signer to release it.
bool verify_device_list_signature(std::string_view text, DeviceListSigner signer);

// ---- where entries live ----

// Which attached file holds the entry's row: Locked when locked.sqlite is attached and holds
// it, Main otherwise (also for an entry in neither). side_name gives "locked" or "main".
Result<Side> entry_schema_name(Connection& conn, std::string_view entry_id);

}  // namespace tw::core
