// The end-to-end key records as JSON: the key record of an account (its sealed key ring, the
// ways in to the root key, the revision of those ways and the devices that are gone) and the
// locked copy of one device's locked key. The desktop app and the person's other devices read
// the same texts, so member names, order and encodings are fixed: members are written in the
// order they are declared here, bytes as padded standard base64, key ids as 32 lower-case
// hexadecimal digits.
//
// Two layouts: compact (stored in the key tables and sent inside sync lines) and indented (the
// recovery file people keep). Both carry the same members in the same order. The writers
// append to the caller's text and do not fail; nested records are written by their own writer
// of the same layout.
//
// The readers take a record's object form (members in any order, unknown members skipped, a
// known member twice refused) or its array form (the members in declaration order), from JSON
// text, from a parsed document or from bytes, with the same rules and error texts. They judge
// no versions, settings or seal lengths: those are refused where a key is opened.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/tarnwick-core/e2e/e2e_error.h"
#include "core/tarnwick-core/e2e/sealed_key_ring.h"

namespace tw::json {
class Value;
}

namespace tw::core {

using PublicKey32 = std::array<uint8_t, 32>;
using Salt16 = std::array<uint8_t, 16>;

// The Argon2id settings of a password key.
struct PasswordParams {
  uint32_t memory_kib = 0;
  uint32_t iterations = 0;
  uint32_t parallelism = 0;
  bool operator==(const PasswordParams&) const = default;
};

// A key wrapped for the holder of one X25519 receive key.
struct DeviceWrap {
  uint8_t v = 1;
  PublicKey32 ephemeral{};
  PublicKey32 recipient{};
  std::vector<uint8_t> sealed;
  bool operator==(const DeviceWrap&) const = default;
};

// The root key wrapped for one device.
struct DeviceWay {
  std::string device_id;
  DeviceWrap wrap;
  bool operator==(const DeviceWay&) const = default;
};

// The root key sealed under the recovery words.
struct WordsWay {
  std::vector<uint8_t> sealed;
  bool operator==(const WordsWay&) const = default;
};

// The root key sealed under the key derived from the encryption password.
struct PasswordWay {
  PasswordParams params;
  Salt16 salt{};
  std::vector<uint8_t> sealed;
  bool operator==(const PasswordWay&) const = default;
};

// The root key wrapped for the receive key the recovery words give.
struct WordsKeyWay {
  PublicKey32 public_key{};
  DeviceWrap wrap;
  bool operator==(const WordsKeyWay&) const = default;
};

// The root key wrapped for the receive key the encryption password gives.
struct PasswordKeyWay {
  PasswordParams params;
  Salt16 salt{};
  PublicKey32 public_key{};
  DeviceWrap wrap;
  bool operator==(const PasswordKeyWay&) const = default;
};

// Every way in to one root key. "words" and "password" are written as null when absent;
// "wordsKey" and "passwordKey" are left out when absent.
struct WaysIn {
  uint8_t v = 1;
  KeyId root_key_id{};
  std::vector<DeviceWay> devices;
  std::optional<WordsWay> words;
  std::optional<PasswordWay> password;
  std::optional<WordsKeyWay> words_key;
  std::optional<PasswordKeyWay> password_key;
  bool operator==(const WaysIn&) const = default;
};

// The account's key record.
struct KeysRecord {
  uint8_t v = 1;
  SealedKeyRing ring;
  WaysIn ways;
  uint64_t ways_rev = 0;
  std::vector<std::string> gone;  // ids of devices removed from the account
  bool operator==(const KeysRecord&) const = default;
};

// One device's locked key sealed under the account's root key; its texts are kept as received.
struct LockedCopy {
  uint8_t v = 1;
  std::string device;
  std::string key_id;
  std::string root;
  std::string sealed;
  bool operator==(const LockedCopy&) const = default;
};

// The key and seal members a sync line's body may carry after its own; absent or null: none.
struct LineExt {
  std::optional<std::string> sealed;  // base64 of the line's seal
  std::optional<KeysRecord> keys;
  std::optional<std::string> recv;  // base64 of the sender's receive public key
  std::optional<LockedCopy> locked;
  bool operator==(const LineExt&) const = default;
};

// The end-to-end section of a snapshot: the key record its parts were sealed under, and the
// base64 texts of the sealed parts in order.
struct SnapshotE2e {
  KeysRecord keys;
  std::vector<std::string> parts;
  bool operator==(const SnapshotE2e&) const = default;
};

void write_sealed_unit_json(std::string& out, const SealedUnit& unit);
void write_sealed_key_ring_json(std::string& out, const SealedKeyRing& ring);
void write_password_params_json(std::string& out, const PasswordParams& params);
void write_device_wrap_json(std::string& out, const DeviceWrap& wrap);
void write_device_way_json(std::string& out, const DeviceWay& way);
void write_words_way_json(std::string& out, const WordsWay& way);
void write_password_way_json(std::string& out, const PasswordWay& way);
void write_words_key_way_json(std::string& out, const WordsKeyWay& way);
void write_password_key_way_json(std::string& out, const PasswordKeyWay& way);
void write_ways_in_json(std::string& out, const WaysIn& ways);
void write_keys_record_json(std::string& out, const KeysRecord& record);
void write_locked_copy_json(std::string& out, const LockedCopy& copy);

// The indented twins: one member or array element per line, two spaces per level, ": " after
// each key, "[]" for an empty array, no line break after the last brace.
void write_sealed_unit_json_indented(std::string& out, const SealedUnit& unit);
void write_sealed_key_ring_json_indented(std::string& out, const SealedKeyRing& ring);
void write_password_params_json_indented(std::string& out, const PasswordParams& params);
void write_device_wrap_json_indented(std::string& out, const DeviceWrap& wrap);
void write_device_way_json_indented(std::string& out, const DeviceWay& way);
void write_words_way_json_indented(std::string& out, const WordsWay& way);
void write_password_way_json_indented(std::string& out, const PasswordWay& way);
void write_words_key_way_json_indented(std::string& out, const WordsKeyWay& way);
void write_password_key_way_json_indented(std::string& out, const PasswordKeyWay& way);
void write_ways_in_json_indented(std::string& out, const WaysIn& ways);
void write_keys_record_json_indented(std::string& out, const KeysRecord& record);
void write_locked_copy_json_indented(std::string& out, const LockedCopy& copy);

// ---- readers of one whole JSON text (white space around it, nothing after it) ----

json::JsonResult<PasswordParams> password_params_from_json(std::string_view text);
json::JsonResult<DeviceWrap> device_wrap_from_json(std::string_view text);
json::JsonResult<DeviceWay> device_way_from_json(std::string_view text);
json::JsonResult<WordsWay> words_way_from_json(std::string_view text);
json::JsonResult<PasswordWay> password_way_from_json(std::string_view text);
json::JsonResult<WordsKeyWay> words_key_way_from_json(std::string_view text);
json::JsonResult<PasswordKeyWay> password_key_way_from_json(std::string_view text);
json::JsonResult<WaysIn> ways_in_from_json(std::string_view text);
// A stored, pending or incoming key record.
json::JsonResult<KeysRecord> parse_keys_record_json(std::string_view text);
json::JsonResult<LockedCopy> parse_locked_copy_json(std::string_view text);
// The whole text of a line body; the body's own members are skipped as unknown.
json::JsonResult<LineExt> parse_keys_envelope_json(std::string_view text);

// ---- readers of a parsed document (a snapshot's tree); any JSON kind but an object or an
// array is "invalid type: ..., expected struct <Record>" ----

json::JsonResult<PasswordParams> password_params_from_value(const json::Value& value);
json::JsonResult<DeviceWrap> device_wrap_from_value(const json::Value& value);
json::JsonResult<DeviceWay> device_way_from_json_value(const json::Value& value);
json::JsonResult<WordsWay> words_way_from_json_value(const json::Value& value);
json::JsonResult<PasswordWay> password_way_from_json_value(const json::Value& value);
json::JsonResult<WordsKeyWay> words_key_way_from_json_value(const json::Value& value);
json::JsonResult<PasswordKeyWay> password_key_way_from_json_value(const json::Value& value);
json::JsonResult<WaysIn> ways_in_from_json_value(const json::Value& value);
json::JsonResult<SealedUnit> sealed_unit_from_json_value(const json::Value& value);
json::JsonResult<SealedKeyRing> sealed_key_ring_from_json_value(const json::Value& value);
json::JsonResult<KeysRecord> keys_record_from_json_value(const json::Value& value);
json::JsonResult<LockedCopy> locked_copy_from_json_value(const json::Value& value);
// The value of a snapshot body's member "e2e".
json::JsonResult<SnapshotE2e> parse_snapshot_e2e(const json::Value& value);

// ---- readers of bytes (a file's contents, an opened seal's plaintext): one whole JSON text
// whose every string must be valid UTF-8 ----

json::JsonResult<KeysRecord> keys_record_from_json_bytes(std::span<const uint8_t> bytes);
json::JsonResult<LockedCopy> locked_copy_from_json_bytes(std::span<const uint8_t> bytes);

}  // namespace tw::core
