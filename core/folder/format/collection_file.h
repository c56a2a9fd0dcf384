// `_collection.json`: one collection's own fields, its live properties and its settings as one
// pretty JSON document that people and AIs read and edit beside the entries. The text is a pure
// function of the data: every object's keys stand in byte order at every depth, so two renders of
// the same data are byte-identical whatever order the model's maps hold. The reader takes the
// whole document back into `CollectionFile`; comparing an edited file with the data is the
// inbound reader's business, not this file's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tarnwick-core/settings/property_config.h"

namespace tw::folder {

struct FolderModel;

// One element of "properties" as read back. A closed-to-AI property carries no config and no
// options in the file, so both are absent for it.
struct PropertyFile {
  std::string id;
  std::string name;
  core::PropertyKind kind = core::PropertyKind::Text;
  std::optional<core::PropertyConfig> config;
  std::vector<std::string> tag_options;
  bool closed_to_ai = false;
  bool operator==(const PropertyFile&) const = default;
};

// The whole document as read back; a missing optional key reads as none, a missing list as empty.
struct CollectionFile {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> description;
  std::optional<core::AiAccess> ai;
  std::optional<bool> hidden;
  std::optional<core::CollectionFolder> folder;
  std::vector<std::string> tags;
  std::vector<PropertyFile> properties;
  std::optional<core::CollectionSettings> settings;
  bool operator==(const CollectionFile&) const = default;
};

// A property as the file lists it, with the names of its tag options in the model's order
// (used only for an open property of kind tags).
struct PropertyFileSource {
  const core::PropertyRow* row = nullptr;
  std::vector<std::string> tag_option_names;
};

// A JSON array holding each text as a string, in order.
json::Value json_string_array(const std::vector<std::string>& texts);

// The document as a value: the ten keys of the collection, `properties` in the order given (the
// caller passes the live properties already sorted), `tags` the names given.
json::Value collection_file_value(const core::CollectionRow& collection, const std::vector<std::string>& tag_names,
                                  const std::vector<PropertyFileSource>& properties);

// The file text of a value: two blanks per level, keys in byte order, one final "\n". Shared by
// every JSON file the folder writes for people.
std::string pretty_json_file_text(const json::Value& value);

// The file text of the collection, or nothing when the model holds no collection with that id.
std::optional<std::string> render_collection_file(const FolderModel& model, std::string_view collection_id);

// Reads the whole document; unknown keys are skipped and only white space may follow the one
// JSON value. A failure is the JSON reader's error, with its position in the text.
json::JsonResult<CollectionFile> read_collection_file(std::string_view text);

}  // namespace tw::folder
