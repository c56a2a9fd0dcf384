// Reading an edited `_collection.json` back into the data. The file (F) is compared with the
// text the folder last wrote or read for the path (the base, B) and with what the file would say
// now (the current, C): a key the person did not touch, or that already holds the app's value,
// changes nothing; every other difference becomes a command, and all of them go in as one batch
// as the folder actor. The collection's AI access, Hidden mark and folder placement are the
// app's alone: a change of those is reported and written back, never applied. When any part of
// the file cannot be taken in, nothing of it is, and one problem says what to fix.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/inbound/read_common.h"
#include "core/json/value.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tarnwick-core/settings/property_config.h"

namespace tw::folder {

struct FolderWorker;
struct FolderModel;

// Takes in the edited `Collections/<folder_name>/_collection.json` at `path`, read as `file`.
// Its effects: problems noted or cleared, one batch applied, the path's record stored with the
// file's text as the new base, and the collection put on the pending work so the next write
// pass gives the file the data's form again. A file that is refused keeps its text and record.
void read_collection_file(FolderWorker& worker, std::string_view path, std::string_view folder_name,
                          const FileReadState& file, int64_t now_ms);

// What one reading of the file asks for, before anything is applied.
struct CollectionFileChanges {
  std::vector<core::Command> commands;     // UpdateCollection, then per property, then deletes
  std::vector<std::string> errors;         // in the order found; non-empty: apply nothing
  std::vector<std::string> protected_keys; // of "ai", "hidden", "folder", changed in the file
  bool operator==(const CollectionFileChanges&) const = default;
};

// The decisions for the collection `collection_id` of `model`, from the three documents (any
// JSON values; a missing key or a non-object reads as null). `taken_over_folder` is the folder
// name when the collection's folder was renamed by hand, so the collection takes that name
// unless the file's own name changed. New properties get ids from `new_id`. Pure: nothing is
// read or written.
CollectionFileChanges collection_file_changes(const FolderModel& model, std::string_view collection_id,
                                              const json::Value& file, const json::Value& base,
                                              const json::Value& current,
                                              std::optional<std::string_view> taken_over_folder,
                                              const std::function<std::string()>& new_id);

// Equality after bringing both sides to the form of `json_value_copy` (every number a 64-bit
// float, one that is not finite null), so that 1 and 1.0 are equal; key order never counts.
bool json_values_equal(const json::Value& a, const json::Value& b);

// True when the file's value under `key` differs both from the base's and from the current's
// (each side read as null when it is no object or lacks the key).
bool changed_in_file(std::string_view key, const json::Value& file, const json::Value& base,
                     const json::Value& current);

// A base text read as JSON; nothing when it does not parse.
std::optional<json::Value> collection_settings_value(std::string_view text);

// Reads a "settings" value as the collection's settings; a value that is no object fails with
// the reader's type message.
std::expected<core::CollectionSettings, std::string> collection_settings_from_value(const json::Value& value);

// The keys a settings document or a property config keeps without knowing them, as paths: a top
// key by its name, a key of a view or preset as "views[<id>].<key>" or "presets[<id>].<key>",
// a key of a property's display as "display.<key>".
std::vector<std::string> collection_settings_unknown_keys(const core::CollectionSettings& settings);
std::vector<std::string> property_config_unknown_keys(const core::PropertyConfig& config);

// The "tagOptions" of a property object as tag ids of `model`, in file order, names resolved
// with the property's own options deciding between tags of one name: nothing when the key is
// missing or null; one value or a list; a failure is "tag options are names." or the tag
// lookup's message.
std::expected<std::optional<std::vector<std::string>>, std::string> tag_options_from_value(
    const json::Value& property_object, const FolderModel& model, std::string_view property_id);

}  // namespace tw::folder
