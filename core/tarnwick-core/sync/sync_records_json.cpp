#include "core/tarnwick-core/sync/sync_records_json.h"

#include <span>

#include "core/tarnwick-core/sync/line_hash.h"

namespace tw::json {

namespace {

// A field that enters a "|"-joined text: its key in the object form, its place in the array
// form, and its value once read (null: an optional field without a value).
struct JoinedField {
  std::string_view key;
  uint32_t index;
  const std::string* value;
};

// The value node of a field, in whichever form the record was read.
In joined_field_node(const In& rec, const JoinedField& f) {
  const Node& n = rec.node();
  if (n.kind == NodeKind::Array) return rec.child(rec.tree->item(n, f.index));
  for (uint32_t k = n.size; k-- > 0;) {
    const Member& m = rec.tree->member(n, k);
    if (rec.tree->key(m) == f.key) return rec.child(m.value);
  }
  return rec;  // not reached: a field that was read stands in the record
}

JsonResult<void> refuse_joined_bar(const In& rec, std::span<const JoinedField> fields) {
  for (const JoinedField& f : fields) {
    if (f.value == nullptr || core::sync::line_field_ok(*f.value)) continue;
    const In at = joined_field_node(rec, f);
    return std::unexpected(invalid_value(at, describe(at), "a text without `|`"));
  }
  return {};
}

const std::string* joined_optional(const std::optional<std::string>& v) { return v ? &*v : nullptr; }

}  // namespace

JsonResult<core::sync::Line> Codec<core::sync::Line>::read(const In& in) {
  auto line = RecordCodec<core::sync::Line>::read(in);
  if (!line) return line;
  const JoinedField fields[] = {{"device", 0, &line->device}, {"prev", 2, &line->prev}};
  if (auto ok = refuse_joined_bar(in, fields); !ok) return std::unexpected(std::move(ok.error()));
  return line;
}

JsonResult<core::sync::DeviceEntry> Codec<core::sync::DeviceEntry>::read(const In& in) {
  auto entry = RecordCodec<core::sync::DeviceEntry>::read(in);
  if (!entry) return entry;
  const JoinedField fields[] = {{"prev", 1, &entry->prev},
                                {"device", 4, &entry->device},
                                {"key", 5, joined_optional(entry->key)},
                                {"uptoHash", 7, joined_optional(entry->upto_hash)},
                                {"by", 8, &entry->by}};
  if (auto ok = refuse_joined_bar(in, fields); !ok) return std::unexpected(std::move(ok.error()));
  return entry;
}

JsonResult<core::sync::SnapshotBody> Codec<core::sync::SnapshotBody>::read(const In& in) {
  auto body = RecordCodec<core::sync::SnapshotBody>::read(in);
  if (!body) return body;
  const JoinedField fields[] = {{"base", 1, &body->base}, {"device", 4, &body->device}};
  if (auto ok = refuse_joined_bar(in, fields); !ok) return std::unexpected(std::move(ok.error()));
  return body;
}

template struct RecordCodec<core::sync::Line>;
template struct RecordCodec<core::sync::BodyActor>;
template struct RecordCodec<core::sync::Body>;
template struct RecordCodec<core::sync::Cursor>;
template struct RecordCodec<core::sync::Tomb>;
template struct RecordCodec<core::sync::HealNeed>;
template struct RecordCodec<core::sync::SnapshotBody>;
template struct RecordCodec<core::sync::DeviceEntry>;
template struct RecordCodec<core::SealRecord>;

}  // namespace tw::json
