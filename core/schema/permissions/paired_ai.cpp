/*
 * Checks the settings that hold paired AIs and the form of pairing keys, by shape alone.
 * check_paired_ai returns the first reason against a key and its document, or nothing when both
 * fit, and paired_ai_refusal wraps such a reason into the error for the person. Nothing here reads
 * or writes a setting or compares a key with a stored hash.
 */
#include "core/schema/permissions/paired_ai.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "core/schema/hlc.h"

namespace tw::schema {
namespace {

constexpr size_t kIdLength = 12;
constexpr size_t kHashLength = 64;
constexpr size_t kKeyBodyLength = 43;

// A closed list: a field added to the record must be named here too, or check_paired_ai refuses
// the document.
constexpr std::array<std::string_view, 5> kRecordKeys = {"version", "id", "name", "hash", "createdAt"};

// True for an empty text, so callers check the length as well.
bool is_lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_string_of(const json::Value* v, size_t length) {
  return v != nullptr && v->is_string() && v->as_string().size() == length;
}

// Whole numbers come in two kinds. An Int fits as it is; a UInt fits up to 9223372036854775807,
// and one more is refused.
bool fits_i64(const json::Value* v) {
  if (v == nullptr) return false;
  if (v->kind() == json::Value::Kind::Int) return true;
  return v->kind() == json::Value::Kind::UInt &&
         v->as_uint() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

}  // namespace

// Ignores the case of ASCII letters, unlike check_paired_ai. A key whose prefix differs only in
// case is recognised here and then refused there, instead of passing as an ordinary setting.
bool is_paired_setting_key(std::string_view key) {
  if (key.size() < kPairedSettingPrefix.size()) return false;
  for (size_t i = 0; i < kPairedSettingPrefix.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char p = kPairedSettingPrefix[i];
    if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
    if (c != p) return false;
  }
  return true;
}

std::optional<std::string_view> check_paired_ai(std::string_view key, const json::Value& document) {
  // The length is tested first, so the substr calls here and below stay within the key.
  if (key.size() != kPairedSettingPrefix.size() + kIdLength || !key.starts_with(kPairedSettingPrefix) ||
      !is_lower_hex(key.substr(kPairedSettingPrefix.size()))) {
    return "a paired AI is kept as Privacy/paired/<id>, the id 12 lower-case hex characters.";
  }
  const std::string_view id = key.substr(kPairedSettingPrefix.size());
  if (!document.is_object()) return "a paired AI is an object.";
  for (const auto& [k, v] : document.as_object()) {
    if (std::find(kRecordKeys.begin(), kRecordKeys.end(), k) == kRecordKeys.end()) {
      return "a paired AI has only version, id, name, hash and createdAt.";
    }
  }
  const json::Value* version = document.find("version");
  if (version == nullptr || version->kind() != json::Value::Kind::UInt || version->as_uint() != 1) {
    return "a paired AI needs \"version\": 1.";
  }
  const json::Value* doc_id = document.find("id");
  // The type and length test must come first, as it also guards as_string against a missing or
  // mistyped id.
  if (!is_string_of(doc_id, kIdLength) || doc_id->as_string() != id) return "the id inside must be the id in the key.";
  const json::Value* hash = document.find("hash");
  if (!is_string_of(hash, kHashLength) || !is_lower_hex(hash->as_string())) {
    return "the hash must be the key's SHA-256, as 64 lower-case hex characters.";
  }
  const json::Value* name = document.find("name");
  if (name == nullptr || !name->is_string() || !is_short_display_name(name->as_string())) {
    return "the name must be 1 to 40 plain characters.";
  }
  if (!fits_i64(document.find("createdAt"))) return "createdAt must be a time in milliseconds.";
  return std::nullopt;
}

// `reason` follows a colon and ends the sentence, so it brings its own full stop.
EngineError paired_ai_refusal(std::string_view reason) {
  return EngineError::make(ErrorCode::Invalid, "This paired AI could not be saved: " + std::string(reason),
                           "Pair the AI again in Settings → Security → AI permissions.");
}

// Tells only that the text has the form of a key, not that any AI is paired with it.
bool is_pairing_key_form(std::string_view text) {
  if (text.size() != kPairingKeyPrefix.size() + kKeyBodyLength || !text.starts_with(kPairingKeyPrefix)) return false;
  for (char c : text.substr(kPairingKeyPrefix.size())) {
    if (!is_key_char(c)) return false;
  }
  return true;
}

}  // namespace tw::schema
