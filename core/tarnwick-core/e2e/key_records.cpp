#include "core/tarnwick-core/e2e/key_records.h"

#include <span>
#include <string_view>

#include "core/json/write.h"
#include "core/tarnwick-core/e2e/base64.h"

namespace tw::core {
namespace {

// One object being written: members in call order, commas between them.
class Members {
 public:
  explicit Members(std::string& out) : out_(out) { out_ += '{'; }
  ~Members() { out_ += '}'; }
  Members(const Members&) = delete;
  Members& operator=(const Members&) = delete;

  // The member's name and colon; the caller writes the value.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    json::write_string(out_, name);
    out_ += ':';
    return out_;
  }
  void uint(std::string_view name, uint64_t v) { json::write_uint(key(name), v); }
  void text(std::string_view name, std::string_view v) { json::write_string(key(name), v); }
  void bytes(std::string_view name, std::span<const uint8_t> v) {
    std::string& out = key(name);
    out += '"';
    append_base64(out, v);
    out += '"';
  }
  void key_id(std::string_view name, const KeyId& id) { text(name, key_id_hex(id)); }

 private:
  std::string& out_;
  bool first_ = true;
};

std::string_view unit_kind_name(UnitKind kind) {
  switch (kind) {
    case UnitKind::Collection: return "collection";
    case UnitKind::Entry: return "entry";
    case UnitKind::Chat: return "chat";
  }
  return "collection";
}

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
  std::string text;
  compact(text, record);
  out += json::indent_json(text);
}

}  // namespace

void write_sealed_unit_json(std::string& out, const SealedUnit& unit) {
  Members m(out);
  m.text("kind", unit_kind_name(unit.kind));
  m.text("unit", unit.unit);
  m.key_id("keyId", unit.key_id);
  m.uint("generation", unit.generation);
  m.key("retired") += unit.retired ? "true" : "false";
  m.bytes("wrapped", unit.wrapped);
}

void write_sealed_key_ring_json(std::string& out, const SealedKeyRing& ring) {
  Members m(out);
  m.uint("v", ring.v);
  m.uint("epoch", ring.epoch);
  m.uint("revision", ring.revision);
  m.key_id("rootKeyId", ring.root_key_id);
  write_array(m.key("units"), ring.units, write_sealed_unit_json);
  m.bytes("seal", ring.seal);
}

void write_password_params_json(std::string& out, const PasswordParams& params) {
  Members m(out);
  m.uint("memoryKib", params.memory_kib);
  m.uint("iterations", params.iterations);
  m.uint("parallelism", params.parallelism);
}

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
  if (ways.words_key) write_words_key_way_json(m.key("wordsKey"), *ways.words_key);
  if (ways.password_key) write_password_key_way_json(m.key("passwordKey"), *ways.password_key);
}

void write_keys_record_json(std::string& out, const KeysRecord& record) {
  Members m(out);
  m.uint("v", record.v);
  write_sealed_key_ring_json(m.key("ring"), record.ring);
  write_ways_in_json(m.key("ways"), record.ways);
  m.uint("waysRev", record.ways_rev);
  write_array(m.key("gone"), record.gone, [](std::string& o, const std::string& id) { json::write_string(o, id); });
}

void write_locked_copy_json(std::string& out, const LockedCopy& copy) {
  Members m(out);
  m.uint("v", copy.v);
  m.text("device", copy.device);
  m.text("keyId", copy.key_id);
  m.text("root", copy.root);
  m.text("sealed", copy.sealed);
}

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

}  // namespace tw::core
