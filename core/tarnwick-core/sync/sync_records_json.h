// JSON descriptions of the sync records, for the .cpp files (and other *_json.h headers) that
// read or write records holding them, such as a sealed snapshot part's tombstones; everyone else
// calls the plain functions of sync_records.h, snapshot_records.h, device_list_records.h and
// seal_records.h.
#pragma once

#include <array>
#include <string_view>
#include <tuple>

#include "core/json/codec.h"
#include "core/tarnwick-core/commands/commands_json.h"
#include "core/tarnwick-core/model/enums_json.h"
#include "core/tarnwick-core/model/model_json.h"
#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tarnwick-core/sync/device_list_records.h"
#include "core/tarnwick-core/sync/seal_records.h"
#include "core/tarnwick-core/sync/snapshot_records.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::json {

template <>
struct Enum<core::sync::DeviceOp> {
  static constexpr std::array<std::string_view, 2> names = {"add", "remove"};
};

template <>
struct Record<core::sync::Line> {
  using R = core::sync::Line;
  static constexpr std::string_view name = "Line";
  static constexpr auto fields = std::make_tuple(field<&R::device>("device"), field<&R::n>("n"),
                                                 field<&R::prev>("prev"), field<&R::hash>("hash"),
                                                 field<&R::sig>("sig"), field<&R::body>("body"));
};

template <>
struct Record<core::sync::BodyActor> {
  using R = core::sync::BodyActor;
  static constexpr std::string_view name = "BodyActor";
  static constexpr auto fields = std::make_tuple(field<&R::kind>("kind"), field<&R::name>("name").defaulted());
};

// The optional members are also defaulted, so that a short array form gives them no value and
// the length error names "ops", the first required member without an element.
template <>
struct Record<core::sync::Body> {
  using R = core::sync::Body;
  static constexpr std::string_view name = "Body";
  static constexpr auto fields = std::make_tuple(
      field<&R::v>("v"), field<&R::id>("id"), field<&R::group>("group"), field<&R::hlc>("hlc"), field<&R::at>("at"),
      field<&R::actor>("actor"), field<&R::reason>("reason").defaulted().when_set(),
      field<&R::collection>("collection").defaulted().when_set(), field<&R::command>("command").defaulted(),
      field<&R::seen>("seen").defaulted(), field<&R::dl>("dl").defaulted(),
      field<&R::dlh>("dlh").defaulted().when_set(), field<&R::ops>("ops"));
};

template <>
struct Record<core::sync::Cursor> {
  using R = core::sync::Cursor;
  static constexpr std::string_view name = "Cursor";
  static constexpr auto fields = std::make_tuple(field<&R::n>("n"), field<&R::hash>("hash"));
};

template <>
struct Record<core::sync::Tomb> {
  using R = core::sync::Tomb;
  static constexpr std::string_view name = "Tomb";
  static constexpr auto fields =
      std::make_tuple(field<&R::table>("table"), field<&R::key>("key"), field<&R::hlc>("hlc"));
};

template <>
struct Record<core::sync::HealNeed> {
  using R = core::sync::HealNeed;
  static constexpr std::string_view name = "HealNeed";
  static constexpr auto fields =
      std::make_tuple(field<&R::gone>("gone").defaulted(), field<&R::seq>("seq").defaulted(),
                      field<&R::since>("since").defaulted(), field<&R::waiting>("waiting").defaulted().when_set());
};

template <>
struct Record<core::sync::SnapshotBody> {
  using R = core::sync::SnapshotBody;
  static constexpr std::string_view name = "SnapshotBody";
  static constexpr auto fields = std::make_tuple(
      field<&R::v>("v"), field<&R::base>("base"), field<&R::seq>("seq"), field<&R::at>("at"),
      field<&R::device>("device"), field<&R::cursors>("cursors"), field<&R::ops>("ops"), field<&R::tombs>("tombs"),
      field<&R::peers>("peers").defaulted().when_not_empty());
};

// "key", "upto" and "uptoHash" may be left off the array form, which then needs "by" as its
// ninth element.
template <>
struct Record<core::sync::DeviceEntry> {
  using R = core::sync::DeviceEntry;
  static constexpr std::string_view name = "DeviceEntry";
  static constexpr auto fields = std::make_tuple(
      field<&R::i>("i"), field<&R::prev>("prev"), field<&R::hash>("hash"), field<&R::op>("op"),
      field<&R::device>("device"), field<&R::key>("key").defaulted().when_set(),
      field<&R::upto>("upto").defaulted().when_set(), field<&R::upto_hash>("uptoHash").defaulted().when_set(),
      field<&R::by>("by"), field<&R::at>("at"), field<&R::sig>("sig"));
};

template <>
struct Record<core::SealRecord> {
  using R = core::SealRecord;
  static constexpr std::string_view name = "SealRecord";
  static constexpr auto fields = std::make_tuple(
      field<&R::v>("v"), field<&R::key>("key"), field<&R::prefix>("prefix"), field<&R::chunk>("chunk"),
      field<&R::sha>("sha"), field<&R::size>("size"), field<&R::plain_sha>("plainSha"),
      field<&R::plain_size>("plainSize"), field<&R::at>("at"), field<&R::by>("by"));
};

// The records whose fields are joined by "|" into a hashed or signed text (the line hash, the
// device-list entry hash, the snapshot signature) refuse such a field holding "|": the join
// escapes nothing, so otherwise two different field lists could give one text. The refusal is
// "invalid value: string \"…\", expected a text without `|`", placed after the field, and holds
// wherever the record is read, nested in another record included.
template <>
struct Codec<core::sync::Line> : RecordCodec<core::sync::Line> {
  static JsonResult<core::sync::Line> read(const In& in);
};
template <>
struct Codec<core::sync::DeviceEntry> : RecordCodec<core::sync::DeviceEntry> {
  static JsonResult<core::sync::DeviceEntry> read(const In& in);
};
template <>
struct Codec<core::sync::SnapshotBody> : RecordCodec<core::sync::SnapshotBody> {
  static JsonResult<core::sync::SnapshotBody> read(const In& in);
};

// Each of these codecs is compiled once, in sync_records_json.cpp. A record added above is added
// to both lists.
extern template struct RecordCodec<core::sync::Line>;
extern template struct RecordCodec<core::sync::BodyActor>;
extern template struct RecordCodec<core::sync::Body>;
extern template struct RecordCodec<core::sync::Cursor>;
extern template struct RecordCodec<core::sync::Tomb>;
extern template struct RecordCodec<core::sync::HealNeed>;
extern template struct RecordCodec<core::sync::SnapshotBody>;
extern template struct RecordCodec<core::sync::DeviceEntry>;
extern template struct RecordCodec<core::SealRecord>;

}  // namespace tw::json
