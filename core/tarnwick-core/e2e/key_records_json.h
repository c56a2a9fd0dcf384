// The descriptions by which the JSON layer reads the end-to-end key records, and the field
// codecs of their encodings (key ids as hex digits, bytes as lenient base64 with or without a
// fixed size). For readers of larger records that hold key records
// (the recovery file); everyone else uses the functions of key_records.h. Include only from
// .cpp files and other *_json.h headers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/codec.h"
#include "core/tarnwick-core/e2e/key_records.h"

namespace tw::core {

// A key id: a string whose text, without white space around it, is 32 hexadecimal digits of
// either case ("a key id is 32 hex digits" otherwise). Written as 32 lower-case digits.
json::JsonResult<KeyId> read_key_id_field(const json::In& in);
// Bytes: a string in lenient base64 ("not base64" when it does not decode).
json::JsonResult<std::vector<uint8_t>> read_b64_bytes(const json::In& in);
// Bytes of a fixed size: as above, then "wrong length" for any other size.
json::JsonResult<std::array<uint8_t, 16>> read_b64_16(const json::In& in);
json::JsonResult<std::array<uint8_t, 32>> read_b64_32(const json::In& in);
// A unit's kind: "collection", "entry" or "chat", or an object whose only member is that name
// with null.
json::JsonResult<UnitKind> read_unit_kind(const json::In& in);

// The field codecs over those readers.
struct KeyIdField {
  static json::JsonResult<KeyId> read(const json::In& in) { return read_key_id_field(in); }
  static void write(std::string& out, const KeyId& id);
};
struct Base64Field {
  static json::JsonResult<std::vector<uint8_t>> read(const json::In& in) { return read_b64_bytes(in); }
  static void write(std::string& out, const std::vector<uint8_t>& bytes);
};
struct Base64Field16 {
  static json::JsonResult<std::array<uint8_t, 16>> read(const json::In& in) { return read_b64_16(in); }
  static void write(std::string& out, const std::array<uint8_t, 16>& bytes);
};
struct Base64Field32 {
  static json::JsonResult<std::array<uint8_t, 32>> read(const json::In& in) { return read_b64_32(in); }
  static void write(std::string& out, const std::array<uint8_t, 32>& bytes);
};
// A version held wider than it travels: the ring keeps its version in 32 bits, yet it is a u8.
template <class Int>
struct U8Field {
  static json::JsonResult<Int> read(const json::In& in) {
    auto v = json::Codec<uint8_t>::read(in);
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<Int>(*v);
  }
  static void write(std::string& out, Int v) { json::write_uint(out, v); }
};

}  // namespace tw::core

namespace tw::json {

template <>
struct Enum<core::UnitKind> {
  static constexpr std::array<std::string_view, 3> names = {"collection", "entry", "chat"};
};

template <>
struct Record<core::PasswordParams> {
  using T = core::PasswordParams;
  static constexpr std::string_view name = "PasswordParams";
  static constexpr auto fields = std::make_tuple(field<&T::memory_kib>("memoryKib"),
                                                 field<&T::iterations>("iterations"),
                                                 field<&T::parallelism>("parallelism"));
};

template <>
struct Record<core::DeviceWrap> {
  using T = core::DeviceWrap;
  static constexpr std::string_view name = "DeviceWrap";
  static constexpr auto fields = std::make_tuple(
      field<&T::v>("v"), field<&T::ephemeral, core::Base64Field32>("ephemeral"),
      field<&T::recipient, core::Base64Field32>("recipient"), field<&T::sealed, core::Base64Field>("sealed"));
};

template <>
struct Record<core::DeviceWay> {
  using T = core::DeviceWay;
  static constexpr std::string_view name = "DeviceWay";
  static constexpr auto fields = std::make_tuple(field<&T::device_id>("deviceId"), field<&T::wrap>("wrap"));
};

template <>
struct Record<core::WordsWay> {
  using T = core::WordsWay;
  static constexpr std::string_view name = "WordsWay";
  static constexpr auto fields = std::make_tuple(field<&T::sealed, core::Base64Field>("sealed"));
};

template <>
struct Record<core::PasswordWay> {
  using T = core::PasswordWay;
  static constexpr std::string_view name = "PasswordWay";
  static constexpr auto fields =
      std::make_tuple(field<&T::params>("params"), field<&T::salt, core::Base64Field16>("salt"),
                      field<&T::sealed, core::Base64Field>("sealed"));
};

template <>
struct Record<core::WordsKeyWay> {
  using T = core::WordsKeyWay;
  static constexpr std::string_view name = "WordsKeyWay";
  static constexpr auto fields =
      std::make_tuple(field<&T::public_key, core::Base64Field32>("public"), field<&T::wrap>("wrap"));
};

template <>
struct Record<core::PasswordKeyWay> {
  using T = core::PasswordKeyWay;
  static constexpr std::string_view name = "PasswordKeyWay";
  static constexpr auto fields =
      std::make_tuple(field<&T::params>("params"), field<&T::salt, core::Base64Field16>("salt"),
                      field<&T::public_key, core::Base64Field32>("public"), field<&T::wrap>("wrap"));
};

// "words" and "password" hold their places in the array form (null for none); the two key
// ways may be left off its end.
template <>
struct Record<core::WaysIn> {
  using T = core::WaysIn;
  static constexpr std::string_view name = "WaysIn";
  static constexpr auto fields = std::make_tuple(
      field<&T::v>("v"), field<&T::root_key_id, core::KeyIdField>("rootKeyId"),
      field<&T::devices>("devices"), field<&T::words>("words"), field<&T::password>("password"),
      field<&T::words_key>("wordsKey").when_set().defaulted(),
      field<&T::password_key>("passwordKey").when_set().defaulted());
};

template <>
struct Record<core::SealedUnit> {
  using T = core::SealedUnit;
  static constexpr std::string_view name = "SealedUnit";
  static constexpr auto fields = std::make_tuple(
      field<&T::kind>("kind"), field<&T::unit>("unit"), field<&T::key_id, core::KeyIdField>("keyId"),
      field<&T::generation>("generation"), field<&T::retired>("retired"),
      field<&T::wrapped, core::Base64Field>("wrapped"));
};

template <>
struct Record<core::SealedKeyRing> {
  using T = core::SealedKeyRing;
  static constexpr std::string_view name = "SealedKeyRing";
  static constexpr auto fields = std::make_tuple(
      field<&T::v, core::U8Field<uint32_t>>("v"), field<&T::epoch>("epoch"), field<&T::revision>("revision"),
      field<&T::root_key_id, core::KeyIdField>("rootKeyId"), field<&T::units>("units"),
      field<&T::seal, core::Base64Field>("seal"));
};

template <>
struct Record<core::KeysRecord> {
  using T = core::KeysRecord;
  static constexpr std::string_view name = "KeysRecord";
  static constexpr auto fields =
      std::make_tuple(field<&T::v>("v"), field<&T::ring>("ring"), field<&T::ways>("ways"),
                      field<&T::ways_rev>("waysRev").defaulted(), field<&T::gone>("gone").defaulted());
};

template <>
struct Record<core::LockedCopy> {
  using T = core::LockedCopy;
  static constexpr std::string_view name = "LockedCopy";
  static constexpr auto fields =
      std::make_tuple(field<&T::v>("v"), field<&T::device>("device"),
                      field<&T::key_id>("keyId"), field<&T::root>("root"), field<&T::sealed>("sealed"));
};

template <>
struct Record<core::LineExt> {
  using T = core::LineExt;
  static constexpr std::string_view name = "LineExt";
  static constexpr auto fields = std::make_tuple(
      field<&T::sealed>("sealed").when_set().defaulted(), field<&T::keys>("keys").when_set().defaulted(),
      field<&T::recv>("recv").when_set().defaulted(), field<&T::locked>("locked").when_set().defaulted());
};

template <>
struct Record<core::SnapshotE2e> {
  using T = core::SnapshotE2e;
  static constexpr std::string_view name = "SnapshotE2e";
  static constexpr auto fields = std::make_tuple(field<&T::keys>("keys"), field<&T::parts>("parts"));
};

// Compiled once, in key_records.cpp (see RecordCodec).
extern template struct RecordCodec<core::PasswordParams>;
extern template struct RecordCodec<core::DeviceWrap>;
extern template struct RecordCodec<core::DeviceWay>;
extern template struct RecordCodec<core::WordsWay>;
extern template struct RecordCodec<core::PasswordWay>;
extern template struct RecordCodec<core::WordsKeyWay>;
extern template struct RecordCodec<core::PasswordKeyWay>;
extern template struct RecordCodec<core::WaysIn>;
extern template struct RecordCodec<core::SealedUnit>;
extern template struct RecordCodec<core::SealedKeyRing>;
extern template struct RecordCodec<core::KeysRecord>;
extern template struct RecordCodec<core::LockedCopy>;
extern template struct RecordCodec<core::LineExt>;
extern template struct RecordCodec<core::SnapshotE2e>;

}  // namespace tw::json
