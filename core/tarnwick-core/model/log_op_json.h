// JSON descriptions of the log's records, for the .cpp files that read or write them. Kept apart
// from model_json.h because a log operation carries a command, whose descriptions need the
// data-model records in turn.
#pragma once

#include "core/tarnwick-core/commands/commands_json.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/model/model_json.h"

namespace tw::json {

template <>
struct Record<core::LogOp> {
  static constexpr std::string_view name = "LogOp";
  static constexpr auto fields =
      std::make_tuple(field<&core::LogOp::command>("command"), field<&core::LogOp::rows>("rows"));
};

template <>
struct Record<core::LogRow> {
  using R = core::LogRow;
  static constexpr std::string_view name = "LogRow";
  static constexpr auto fields = std::make_tuple(
      field<&R::seq>("seq"), field<&R::id>("id"), field<&R::group_id>("groupId"),
      field<&R::hlc>("hlc").debug_wrapped("Hlc"), field<&R::actor_kind>("actorKind"),
      field<&R::actor_name>("actorName"), field<&R::device_id>("deviceId"), field<&R::origin>("origin"),
      field<&R::entry_id>("entryId"), field<&R::collection_id>("collectionId"), field<&R::reason>("reason"),
      field<&R::op>("op"), field<&R::inverse>("inverse"), field<&R::at>("at"));
};

// Each of these codecs is compiled once, in log_op_json.cpp, rather than again in every file
// that reads or writes the records: an optimised build still inlines them where it pays, and
// an unoptimised one (the sanitizer tests) is spared generating the same readers and writers
// over and over. A record added above is added to both lists.
extern template struct RecordCodec<core::LogOp>;
extern template struct RecordCodec<core::LogRow>;

}  // namespace tw::json
