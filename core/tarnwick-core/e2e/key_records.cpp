/*
 * Writes the key records as JSON text and reads them back. Each writer opens a Members object,
 * which puts out braces, names and commas, and hands nested records to their own writer on the
 * same string; the indented form is made from the finished compact text. Reading runs through the
 * generic JSON layer instead: the public functions pass it text, bytes or a parsed value, and the
 * tables in key_records_json.h lead it to the key id and base64 readers defined here. Member names
 * and order therefore stand both in these writers and in those tables, and have to be changed
 * together.
 */
#include "core/tarnwick-core/e2e/key_records.h"

#include <span>
#include <string_view>

#include "core/json/codec.h"
#include "core/json/direct_read.h"
#include "core/json/write.h"
#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/key_records_json.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/storage/storage_helpers_json.h"

namespace tw::json {
// These definitions answer the extern template lines in key_records_json.h. A record added there
// needs its line here as well, or code that uses its codec can fail to link.
template struct RecordCodec<core::PasswordParams>;
template struct RecordCodec<core::DeviceWrap>;
template struct RecordCodec<core::DeviceWay>;
template struct RecordCodec<core::WordsWay>;
template struct RecordCodec<core::PasswordWay>;
template struct RecordCodec<core::WordsKeyWay>;
template struct RecordCodec<core::PasswordKeyWay>;
template struct RecordCodec<core::WaysIn>;
template struct RecordCodec<core::SealedUnit>;
template struct RecordCodec<core::SealedKeyRing>;
template struct RecordCodec<core::KeysRecord>;
template struct RecordCodec<core::LockedCopy>;
template struct RecordCodec<core::LineExt>;
template struct RecordCodec<core::SnapshotE2e>;
}  // namespace tw::json

namespace tw::core {
namespace {

// One object being written: members in call order, commas between them.
class Members {
 public:
  explicit Members(std::string& out) : out_(out) { out_ += '{'; }
  // The closing brace is written when the object leaves scope, so the text is complete JSON only
  // once the writer function has returned.
  ~Members() { out_ += '}'; }
  // A copy would add a second closing brace to the same string when it was destroyed.
  Members(const Members&) = delete;
  Members& operator=(const Members&) = delete;

  // The member's name and colon; the caller writes the value.
  std::string& key(std::string_view name) {
    // The comma goes before a member, not after it, so a writer can skip an optional member at the
    // end without leaving a stray comma.
    if (!first_) out_ += ',';
    first_ = false;
    json::write_string(out_, name);
    out_ += ':';
    // This is the caller's own string, handed back so that a literal or a nested writer can follow
    // the colon. Exactly one value must be appended before the next call of key().
    return out_;
  }
  void uint(std::string_view name, uint64_t v) { json::write_uint(key(name), v); }
  void text(std::string_view name, std::string_view v) { json::write_string(key(name), v); }
  void bytes(std::string_view name, std::span<const uint8_t> v) {
    std::string& out = key(name);
    // The quotes are added by hand because base64 text holds no character that JSON has to escape;
    // free text goes through write_string instead.
    out += '"';
    append_base64(out, v);
    out += '"';
  }
  void key_id(std::string_view name, const KeyId& id) { text(name, key_id_hex(id)); }

 private:
  // Refers to the caller's string, which must outlive this object; text already in it stays in
  // front.
  std::string& out_;
  bool first_ = true;
};


// Works for records and plain strings alike, since the callback writes one element. No items give
// "[]", and two items a and b give "[a,b]".
template <class T, class Write>
void write_array(std::string& out, const std::vector<T>& items, Write write) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write(out, items[i]);
  }
  out += ']';
}

// The indented layout is the compact text laid out again: both then hold the same members in
// the same order by construction.
template <class T>
void indented(std::string& out, const T& record, void (*compact)(std::string&, const T&)) {
  // The compact text gets a string of its own because out may already hold the caller's text,
  // which must not be laid out again.
  std::string text;
  compact(text, record);
  out += json::indent_json(text);
}

}  // namespace

void write_sealed_unit_json(std::string& out, const SealedUnit& unit) {
  Members m(out);
  m.text("kind", unit_kind_text(unit.kind));
  m.text("unit", unit.unit);
  m.key_id("keyId", unit.key_id);
  m.uint("generation", unit.generation);
  // key() has already written the name and colon, so the bare literal completes the member, as in
  // "retired":false.
  m.key("retired") += unit.retired ? "true" : "false";
  m.bytes("wrapped", unit.wrapped);
}

void write_sealed_key_ring_json(std::string& out, const SealedKeyRing& ring) {
  Members m(out);
  // The ring holds v in 32 bits and it is written as it stands, but U8Field reads it back as a
  // uint8_t, so it has to stay within 0 to 255.
  m.uint("v", ring.v);
  m.uint("epoch", ring.epoch);
  m.uint("revision", ring.revision);
  m.key_id("rootKeyId", ring.root_key_id);
  // m.key() runs while the arguments are evaluated, so the name and colon are in the string before
  // write_array adds its bracket.
  write_array(m.key("units"), ring.units, write_sealed_unit_json);
  m.bytes("seal", ring.seal);
}

void write_password_params_json(std::string& out, const PasswordParams& params) {
  Members m(out);
  m.uint("memoryKib", params.memory_kib);
  m.uint("iterations", params.iterations);
  m.uint("parallelism", params.parallelism);
}

// Shared by the device, words key and password key ways, so a change here alters the text of all
// three.
void write_device_wrap_json(std::string& out, const DeviceWrap& wrap) {
  Members m(out);
  m.uint("v", wrap.v);
  m.bytes("ephemeral", wrap.ephemeral);
  m.bytes("recipient", wrap.recipient);
  m.bytes("sealed", wrap.sealed);
}

void write_device_way_json(std::string& out, const DeviceWay& way) {
  Members m(out);
  m.text("deviceId", way.device_id);
  // The nested writer makes its own Members on the same string. Its comma state starts afresh, and
  // its brace closes before the outer one.
  write_device_wrap_json(m.key("wrap"), way.wrap);
}

void write_words_way_json(std::string& out, const WordsWay& way) {
  Members m(out);
  m.bytes("sealed", way.sealed);
}

void write_password_way_json(std::string& out, const PasswordWay& way) {
  Members m(out);
  write_password_params_json(m.key("params"), way.params);
  m.bytes("salt", way.salt);
  m.bytes("sealed", way.sealed);
}

void write_words_key_way_json(std::string& out, const WordsKeyWay& way) {
  Members m(out);
  // The JSON name is "public", a C++ keyword, which is why the field is called public_key.
  m.bytes("public", way.public_key);
  write_device_wrap_json(m.key("wrap"), way.wrap);
}

void write_password_key_way_json(std::string& out, const PasswordKeyWay& way) {
  Members m(out);
  write_password_params_json(m.key("params"), way.params);
  m.bytes("salt", way.salt);
  m.bytes("public", way.public_key);
  write_device_wrap_json(m.key("wrap"), way.wrap);
}

void write_ways_in_json(std::string& out, const WaysIn& ways) {
  Members m(out);
  m.uint("v", ways.v);
  m.key_id("rootKeyId", ways.root_key_id);
  write_array(m.key("devices"), ways.devices, write_device_way_json);
  // The optional is dereferenced only after this test. When it is empty the member is still
  // written, matching the table, where this field has neither when_set() nor defaulted().
  if (ways.words) {
    write_words_way_json(m.key("words"), *ways.words);
  } else {
    m.key("words") += "null";
  }
  if (ways.password) {
    write_password_way_json(m.key("password"), *ways.password);
  } else {
    m.key("password") += "null";
  }
  // These two leave no trace when empty, as when_set() says in the table. With only the password
  // key way set, "password":null may be followed directly by "passwordKey".
  if (ways.words_key) write_words_key_way_json(m.key("wordsKey"), *ways.words_key);
  if (ways.password_key) write_password_key_way_json(m.key("passwordKey"), *ways.password_key);
}

void write_keys_record_json(std::string& out, const KeysRecord& record) {
  Members m(out);
  m.uint("v", record.v);
  write_sealed_key_ring_json(m.key("ring"), record.ring);
  write_ways_in_json(m.key("ways"), record.ways);
  // This member and "gone" are written even when zero or empty, although the table marks both as
  // defaulted, so a text that lacks them can still be read.
  m.uint("waysRev", record.ways_rev);
  // The ids are plain strings, not records, so the lambda takes the place of a record writer, and
  // write_string quotes and escapes each id.
  write_array(m.key("gone"), record.gone, [](std::string& o, const std::string& id) { json::write_string(o, id); });
}

void write_locked_copy_json(std::string& out, const LockedCopy& copy) {
  Members m(out);
  m.uint("v", copy.v);
  m.text("device", copy.device);
  // Here the key id is a string, not a KeyId, so it goes out through text() unchanged, without
  // being turned into hex digits again.
  m.text("keyId", copy.key_id);
  m.text("root", copy.root);
  m.text("sealed", copy.sealed);
}

// The indented writers differ only in the compact writer they pass. That writer covers nested
// records too, so a new member needs no change here.
void write_sealed_unit_json_indented(std::string& out, const SealedUnit& unit) {
  indented(out, unit, write_sealed_unit_json);
}
void write_sealed_key_ring_json_indented(std::string& out, const SealedKeyRing& ring) {
  indented(out, ring, write_sealed_key_ring_json);
}
void write_password_params_json_indented(std::string& out, const PasswordParams& params) {
  indented(out, params, write_password_params_json);
}
void write_device_wrap_json_indented(std::string& out, const DeviceWrap& wrap) {
  indented(out, wrap, write_device_wrap_json);
}
void write_device_way_json_indented(std::string& out, const DeviceWay& way) {
  indented(out, way, write_device_way_json);
}
void write_words_way_json_indented(std::string& out, const WordsWay& way) {
  indented(out, way, write_words_way_json);
}
void write_password_way_json_indented(std::string& out, const PasswordWay& way) {
  indented(out, way, write_password_way_json);
}
void write_words_key_way_json_indented(std::string& out, const WordsKeyWay& way) {
  indented(out, way, write_words_key_way_json);
}
void write_password_key_way_json_indented(std::string& out, const PasswordKeyWay& way) {
  indented(out, way, write_password_key_way_json);
}
void write_ways_in_json_indented(std::string& out, const WaysIn& ways) { indented(out, ways, write_ways_in_json); }
void write_keys_record_json_indented(std::string& out, const KeysRecord& record) {
  indented(out, record, write_keys_record_json);
}
void write_locked_copy_json_indented(std::string& out, const LockedCopy& copy) {
  indented(out, copy, write_locked_copy_json);
}

// ---- readers ----

namespace {

// Decodes first and then checks the size. For N = 32 a padded text has 44 characters; one that
// decodes to 31 bytes is refused.
template <size_t N>
json::JsonResult<std::array<uint8_t, N>> read_base64_of_size(const json::In& in) {
  auto bytes = read_b64_bytes(in);
  // A decoding error is passed on as it is, so bad base64 is not reported as a wrong length.
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // This must come before the copy: std::copy does not check the room in out, so a longer input
  // would write past its end and a shorter one would leave zeros behind.
  if (bytes->size() != N) return std::unexpected(json::error_at(in, "wrong length", in.node().end));
  std::array<uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// Writes the value alone, without a member name, as a field codec needs. The span parameter lets
// the vector and both array sizes share it.
void write_base64_string(std::string& out, std::span<const uint8_t> bytes) {
  out += '"';
  append_base64(out, bytes);
  out += '"';
}

}  // namespace

json::JsonResult<KeyId> read_key_id_field(const json::In& in) {
  // The digits are parsed by the codec of HexKeyId, a wrapper type; callers get only the plain
  // KeyId inside it.
  auto id = json::Codec<HexKeyId>::read(in);
  if (!id) return std::unexpected(std::move(id.error()));
  return id->bytes;
}

json::JsonResult<std::vector<uint8_t>> read_b64_bytes(const json::In& in) {
  const json::Node& n = in.node();
  // The kind is tested before the node is read as a string, so a number or an object gives a type
  // error and never reaches the decoder.
  if (n.kind != json::NodeKind::String) return std::unexpected(json::invalid_type(in, "a string"));
  // Any decoded length is accepted here; fixed sizes are checked by read_base64_of_size. Since
  // reading is lenient and writing is not, a record read and written again may carry different
  // text for the same bytes.
  auto bytes = base64_decode_lenient(in.tree->string(n));
  if (!bytes) return std::unexpected(json::error_at(in, "not base64", n.end));
  // Without the move the decoded vector would be copied into the result.
  return std::move(*bytes);
}

// The template is local to this .cpp file, so other readers reach it through these two functions;
// another size needs a function of its own.
json::JsonResult<std::array<uint8_t, 16>> read_b64_16(const json::In& in) { return read_base64_of_size<16>(in); }
json::JsonResult<std::array<uint8_t, 32>> read_b64_32(const json::In& in) { return read_base64_of_size<32>(in); }

// The names accepted come from Enum<UnitKind>, while the writer takes its names from
// unit_kind_text; the two must agree for a unit to survive a round trip.
json::JsonResult<UnitKind> read_unit_kind(const json::In& in) { return json::Codec<UnitKind>::read(in); }

// Gives the same text as Members::key_id, so a larger record written through the codecs matches
// the writers above.
void KeyIdField::write(std::string& out, const KeyId& id) { json::write_string(out, key_id_hex(id)); }
void Base64Field::write(std::string& out, const std::vector<uint8_t>& bytes) { write_base64_string(out, bytes); }
void Base64Field16::write(std::string& out, const std::array<uint8_t, 16>& bytes) {
  write_base64_string(out, bytes);
}
void Base64Field32::write(std::string& out, const std::array<uint8_t, 32>& bytes) {
  write_base64_string(out, bytes);
}

// These thin functions keep the codec templates out of key_records.h, whose users need only the
// record types and a declaration of json::Value.
json::JsonResult<PasswordParams> password_params_from_json(std::string_view text) {
  return json::from_text<PasswordParams>(text);
}
json::JsonResult<DeviceWrap> device_wrap_from_json(std::string_view text) { return json::from_text<DeviceWrap>(text); }
json::JsonResult<DeviceWay> device_way_from_json(std::string_view text) { return json::from_text<DeviceWay>(text); }
json::JsonResult<WordsWay> words_way_from_json(std::string_view text) { return json::from_text<WordsWay>(text); }
json::JsonResult<PasswordWay> password_way_from_json(std::string_view text) {
  return json::from_text<PasswordWay>(text);
}
json::JsonResult<WordsKeyWay> words_key_way_from_json(std::string_view text) {
  return json::from_text<WordsKeyWay>(text);
}
json::JsonResult<PasswordKeyWay> password_key_way_from_json(std::string_view text) {
  return json::from_text<PasswordKeyWay>(text);
}
json::JsonResult<WaysIn> ways_in_from_json(std::string_view text) { return json::from_text<WaysIn>(text); }
json::JsonResult<KeysRecord> parse_keys_record_json(std::string_view text) {
  return json::from_text<KeysRecord>(text);
}
json::JsonResult<LockedCopy> parse_locked_copy_json(std::string_view text) {
  return json::from_text<LockedCopy>(text);
}
// Read from every pulled body that may carry extension members: the one-pass road first.
json::JsonResult<LineExt> parse_keys_envelope_json(std::string_view text) {
  // All four fields of LineExt are marked defaulted, so a body object with none of them gives an
  // empty LineExt, not an error.
  return json::from_text_direct<LineExt>(text);
}

// The readers from here on take a tree that is already parsed, using the same field tables as the
// text readers.
json::JsonResult<PasswordParams> password_params_from_value(const json::Value& value) {
  return json::from_value<PasswordParams>(value);
}
json::JsonResult<DeviceWrap> device_wrap_from_value(const json::Value& value) {
  return json::from_value<DeviceWrap>(value);
}
json::JsonResult<DeviceWay> device_way_from_json_value(const json::Value& value) {
  return json::from_value<DeviceWay>(value);
}
json::JsonResult<WordsWay> words_way_from_json_value(const json::Value& value) {
  return json::from_value<WordsWay>(value);
}
json::JsonResult<PasswordWay> password_way_from_json_value(const json::Value& value) {
  return json::from_value<PasswordWay>(value);
}
json::JsonResult<WordsKeyWay> words_key_way_from_json_value(const json::Value& value) {
  return json::from_value<WordsKeyWay>(value);
}
json::JsonResult<PasswordKeyWay> password_key_way_from_json_value(const json::Value& value) {
  return json::from_value<PasswordKeyWay>(value);
}
json::JsonResult<WaysIn> ways_in_from_json_value(const json::Value& value) { return json::from_value<WaysIn>(value); }
// Units and rings have no text reader of their own; in a text they are read as part of a
// KeysRecord.
json::JsonResult<SealedUnit> sealed_unit_from_json_value(const json::Value& value) {
  return json::from_value<SealedUnit>(value);
}
json::JsonResult<SealedKeyRing> sealed_key_ring_from_json_value(const json::Value& value) {
  return json::from_value<SealedKeyRing>(value);
}
json::JsonResult<KeysRecord> keys_record_from_json_value(const json::Value& value) {
  return json::from_value<KeysRecord>(value);
}
json::JsonResult<LockedCopy> locked_copy_from_json_value(const json::Value& value) {
  return json::from_value<LockedCopy>(value);
}
// Unlike those of LineExt, neither field of this record is marked defaulted in its table.
json::JsonResult<SnapshotE2e> parse_snapshot_e2e(const json::Value& value) {
  return json::from_value<SnapshotE2e>(value);
}

// The text parser already refuses a string that is not valid UTF-8, so bytes read as text.
json::JsonResult<KeysRecord> keys_record_from_json_bytes(std::span<const uint8_t> bytes) {
  // The returned record owns its strings and vectors, so the bytes need to live only until this
  // call returns.
  return json::from_text<KeysRecord>(platform::as_chars(bytes));
}
json::JsonResult<LockedCopy> locked_copy_from_json_bytes(std::span<const uint8_t> bytes) {
  return json::from_text<LockedCopy>(platform::as_chars(bytes));
}

}  // namespace tw::core
