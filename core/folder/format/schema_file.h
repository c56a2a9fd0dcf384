// `_schema.md`: a collection's front-matter keys and how each value is written, the layout of an
// entry file's body, the properties closed to AI and the collection's AI instructions, for people
// and AIs who edit entry files by hand. Written out only: the folder never reads it back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::folder {

struct FolderModel;

// The text of the collection's `_schema.md`, or nothing when the model holds no such collection.
std::optional<std::string> write_schema_md(const FolderModel& model, std::string_view collection_id);

}  // namespace tw::folder
