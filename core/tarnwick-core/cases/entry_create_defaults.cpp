/*
 * Turns the defaults computed by the pure library into stored rows of a new entry.
 * write_default_values converts the property rows, lets resolve_preset compute the values in the
 * entry's zone, and passes each result through a check of the files it links and then
 * store_default, which picks the value, member or document path by the alternative the input
 * holds. Messages gather in one list and become problems after the loop, while a storage error
 * returns at once. The zone functions feed that evaluation from two per-thread copies, one keyed
 * by the system's setting and one by the write's group id.
 */
#include "core/tarnwick-core/cases/entry_create_defaults.h"

#include <fmt/format.h>

#include <span>
#include <utility>
#include <variant>

#include "core/platform/system_zone.h"
#include "core/tarnwick-core/cases/attachment_cases_files.h"
#include "core/tarnwick-core/cases/kind_change_value_check.h"
#include "core/tarnwick-core/cases/value_cases_ops.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/storage/text_links.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/document_rows.h"

namespace tw::core {
namespace {

constexpr std::string_view kUnreadableFile = "This links a file that you may not read here, so the change was not made.";
constexpr std::string_view kDefaultValueFix = "Fix the property's default (its config), or set the value yourself.";

// Whether the file records a value refers to may be read by the write's privacy actor: file
// records added in this write may; any other is judged by the entries and collections that use
// it. Storage errors end the command.
Result<bool> may_read_linked_files(OpenWrite& write, const std::vector<std::string>& ids) {
  // Without a guard there is no actor to judge by, so every id passes.
  if (!write.writer.guard) return true;
  const Actor& reader = write.writer.guard->actor;
  for (const std::string& id : ids) {
    if (write.added_attachments.contains(id)) continue;
    auto checked = check_attachment_change(write.conn(), reader, id);
    if (checked) continue;
    // Only a storage error leaves as an error. Any other refusal becomes a plain false, which the
    // caller turns into a problem before it goes on with the next property.
    if (checked.error().code == ErrorCode::Storage) return fail(std::move(checked.error()));
    // One refused id decides for the whole value: of ids a, b and c with b refused, c is not
    // looked at and the caller drops all three.
    return false;
  }
  return true;
}

// The file records one starting value refers to: the file members of a media property, the
// links of a document's Markdown.
std::vector<std::string> linked_files(const PropertyRow& property, const pure::ValueInput& input) {
  if (const auto* members = std::get_if<pure::MemberInput>(&input)) {
    if (property.kind == PropertyKind::Media) return members->ids;
    return {};
  }
  if (const auto* document = std::get_if<pure::DocumentInput>(&input)) {
    return attachment_links_in_markdown(document->markdown);
  }
  return {};
}

// Stores one starting value; the error of a value that cannot be stored.
Result<void> store_default(OpenWrite& write, std::string_view entry_id, const PropertyRow& property,
                           pure::ValueInput input) {
  // The three alternatives are tried in turn, and the last is taken with std::get, which throws
  // for anything else; a new alternative of ValueInput needs its own branch before it.
  Writer& writer = write.writer;
  if (auto* data = std::get_if<pure::ValueData>(&input)) {
    auto checked = check_converted_value(property, value_data_from_pure(std::move(*data)));
    if (!checked) return fail(std::move(checked.error()));
    ValueRow row = value_row_from(std::string(entry_id), property.id, std::move(*checked), writer.hlc);
    return apply_row_changes(writer, put_value_change(std::move(row)));
  }
  if (auto* members = std::get_if<pure::MemberInput>(&input)) {
    // A member of a sub-entry in another collection must not rename the collection the
    // command's log line names.
    std::optional<std::string> line_collection = writer.collection_id;
    auto added = add_members(write, entry_id, property, members->ids);
    // Put back before the result is looked at, because a failed default does not end the command
    // and later steps go on using this writer.
    writer.collection_id = std::move(line_collection);
    return added;
  }
  auto& document = std::get<pure::DocumentInput>(input);
  // The state is built before the row below moves the Markdown away; in the other order it would
  // be built from a moved-from string.
  auto state = document_state_for_markdown(std::nullopt, writer.crdt_peer, document.markdown);
  if (!state) return fail(std::move(state.error()));
  DocumentRow row{std::string(entry_id), property.id, std::move(document.markdown), writer.hlc, writer.at};
  return write_document_row(writer, std::move(row), std::move(*state));
}

// A name is tried first, and a POSIX rule only for a setting that came from the variable. "XYZ-3"
// from the variable can thus give a zone three hours east of UTC, while the same text from a file
// ends as UTC.
pure::TimeZone zone_of_setting(const std::optional<platform::SystemZoneSetting>& setting) {
  if (!setting || setting->text.empty()) return pure::TimeZone::utc();
  if (auto named = pure::TimeZone::from_name(setting->text)) return *named;
  if (setting->from_variable) {
    if (auto rule = pure::TimeZone::from_posix(setting->text)) return *rule;
  }
  return pure::TimeZone::utc();
}

}  // namespace

pure::TimeZone system_time_zone() {
  // The same setting means the same zone: kept per thread beside the setting it came from.
  struct ZoneOfSetting {
    // Tells the first call from a kept "no setting": both have an empty optional, so without this
    // flag a computer with no setting would get the default-constructed zone instead of the one
    // zone_of_setting chooses.
    bool known = false;
    std::optional<platform::SystemZoneSetting> setting;
    pure::TimeZone zone;
  };
  thread_local ZoneOfSetting kept;
  auto setting = platform::system_zone_setting();
  if (!kept.known || setting != kept.setting) {
    kept.zone = zone_of_setting(setting);
    kept.setting = std::move(setting);
    kept.known = true;
  }
  return kept.zone;
}

const pure::TimeZone& system_time_zone(OpenWrite& write) {
  // Kept per thread for the write whose group id it names: every write has a new group id, so
  // the next write asks the system again.
  struct ZoneOfWrite {
    std::string group_id;
    pure::TimeZone zone;
  };
  thread_local ZoneOfWrite cached;
  // An empty group id never counts as a match, so a write without one asks the system at each
  // call. The returned reference points into the thread's copy, which the next write on this
  // thread overwrites; copy the zone to keep it longer.
  if (cached.group_id.empty() || cached.group_id != write.writer.group_id) {
    cached.zone = system_time_zone();
    cached.group_id = write.writer.group_id;
  }
  return cached.zone;
}

pure::TimeZone zone_or_system(const std::optional<std::string>& zone_name) {
  if (zone_name) {
    if (auto zone = pure::TimeZone::from_name(*zone_name)) return *zone;
  }
  return system_time_zone();
}

pure::TimeZone zone_or_system(OpenWrite& write, const std::optional<std::string>& zone_name) {
  // Only a missing name uses the zone kept for the write; a given name goes to the other overload,
  // with that one's own fallback.
  if (!zone_name) return system_time_zone(write);
  return zone_or_system(zone_name);
}

// Copies setting by setting, so a setting without a line here does not reach resolve_preset; one
// that a default or formula comes to depend on must be added.
pure::ReadProperty pure_property_of(const PropertyRow& property) {
  // The two libraries list their enumerations in the same order.
  pure::ReadProperty read;
  pure::PropertyRow& row = read.row;
  row.id = property.id;
  row.collection_id = property.collection_id;
  row.name = property.name;
  row.kind = property.kind;
  row.deleted_at = property.deleted_at;
  const PropertyConfig& config = property.config;
  pure::PropertyConfig& out = row.config;
  out.expression = config.expression;
  out.output = config.output;
  out.child_collection = config.child_collection;
  out.default_value = config.default_value;
  out.time = config.time;
  out.decimals = config.decimals;
  out.format = config.format;
  out.unit = config.unit;
  out.no_ai = config.no_ai;
  return read;
}

ValueData value_data_from_pure(pure::ValueData value) {
  // Filled by position, so this order has to follow the order in which ValueData takes its
  // members.
  return ValueData{std::move(value.text), value.num,     value.date_start, value.date_end, std::move(value.date_tz),
                   value.all_day,         value.boolean, std::move(value.json)};
}

void note_default_not_used(OpenWrite& write, uint32_t index, std::string_view entry_id, std::string_view text,
                           std::string_view fix) {
  write.problems.push_back(WriteProblem{std::string(kDefaultNotUsed),
                                        fmt::format("A default value was not used. {}", text), std::string(fix),
                                        std::string(entry_id), index});
}

Result<void> write_default_values(OpenWrite& write, uint32_t index, std::string_view entry_id,
                                  const std::vector<PropertyRow>& properties, const pure::Preset* preset,
                                  const EntryDate& date) {
  std::vector<pure::ReadProperty> read;
  read.reserve(properties.size());
  for (const PropertyRow& property : properties) read.push_back(pure_property_of(property));
  // Holds pointers into `read`, so it is filled only once `read` is complete and must not outlive
  // it; a later push_back there could move the elements.
  std::vector<const pure::ReadProperty*> listed;
  listed.reserve(read.size());
  for (const pure::ReadProperty& property : read) listed.push_back(&property);

  const pure::TimeContext context{date.start, zone_or_system(write, date.tz)};
  pure::PresetValues initial =
      pure::resolve_preset(std::span<const pure::ReadProperty* const>(listed), preset, {}, context);

  // The resolver's own messages come first in the report, followed by those from storing, in the
  // order of the values.
  std::vector<std::string> problems = std::move(initial.problems);
  for (auto& [property_id, input] : initial.values) {
    const PropertyRow* property = nullptr;
    for (const PropertyRow& p : properties) {
      if (p.id == property_id) property = &p;
    }
    // A value for a property outside the given list is passed over without a problem.
    if (property == nullptr) continue;
    const bool members = std::holds_alternative<pure::MemberInput>(input);
    // Member ids may reach add_members only for these three kinds; for another kind the value is
    // skipped silently.
    if (members && !(property->kind == PropertyKind::Tags || property->kind == PropertyKind::Relation ||
                     property->kind == PropertyKind::Media)) {
      continue;
    }
    // Must come before store_default, which takes the input by move and leaves nothing here to
    // read the links from.
    auto readable = may_read_linked_files(write, linked_files(*property, input));
    if (!readable) return fail(std::move(readable.error()));
    if (!*readable) {
      problems.push_back(fmt::format("{}: {}", property->name, kUnreadableFile));
      continue;
    }
    auto stored = store_default(write, entry_id, *property, std::move(input));
    if (!stored) {
      if (stored.error().code == ErrorCode::Storage) return stored;
      problems.push_back(fmt::format("{}: {}", property->name, stored.error().message));
    }
  }
  for (const std::string& text : problems) note_default_not_used(write, index, entry_id, text, kDefaultValueFix);
  return {};
}

}  // namespace tw::core
