// When a loosely written name means a stored one: a CSV column header and a property, an
// import's requested collection and a collection, a restored tag option and a tag. People
// write these names with other letter case or blanks around them; the matchers here say how
// far that may go.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::core {
struct CollectionRow;
struct Command;
}  // namespace tw::core

namespace tw::folder {

struct FolderModel;

// The property exists in the model and its name, trimmed of white space, equals the trimmed
// header ignoring ASCII letter case only (an É is not an é).
bool property_named_like(const FolderModel& model, std::string_view header, std::string_view property_id);

// The collection is not in the Trash and its trimmed name in lower case, or its safe file name
// in lower case, equals `requested` (given already trimmed and lower-cased).
bool collection_named_like(const core::CollectionRow& collection, std::string_view requested);

// A tag of the backup being restored, found by its trimmed lower-case name.
struct BackupTag {
  std::string id;
  std::optional<std::string> color;
};

// The id of the tag to use for `name` (trimmed, then lower-cased, as the key of both maps):
// one already known; else a new tag with the backup's id and colour, or a new id and no colour,
// whose createTag command is appended to `commands` and whose key joins `known`, so the name
// met again reuses it. `new_id` makes the new ids (time-ordered by default).
std::string tag_id_for_name(std::map<std::string, std::string>& known, const std::map<std::string, BackupTag>& backup,
                            std::string_view name, std::vector<core::Command>& commands,
                            const std::function<std::string()>& new_id = {});

}  // namespace tw::folder
