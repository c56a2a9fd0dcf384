// Front-matter values that name items of the folder: relation and parent links such as
// "[[Work/Plan]]" resolved to the entries written in the folder, and tag option names resolved
// to tags. Answers are ids or the message for the person; nothing here changes the data.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/format/folder_names.h"
#include "core/folder/model/folder_model.h"
#include "core/json/value.h"

namespace tw::folder {

// A front-matter link to an entry: nothing for a value without a text form or a blank one, the
// id of the entry written in the folder that its target ("[[Collection/Title]]" or the bare
// "Collection/Title") names, or the message naming the target.
std::expected<std::optional<std::string>, std::string> resolve_folder_link(const FolderModel& model,
                                                                           const FolderNames& names,
                                                                           const json::Value& value);

// The tag ids that a list of tag option names gives, in list order; the first element that is
// no name ("tag options are names.") or names no single tag ends the list with its message.
// `property_id` narrows names that several tags share (empty: no property).
std::expected<std::vector<std::string>, std::string> tag_option_names(const FolderModel& model,
                                                                      std::string_view property_id,
                                                                      const json::Array& values);

// Each element of a relation value as a comparable text: the id of the entry it links, or "?"
// and its text when it links none (no text form counts as the empty text), so that unresolved
// links stay apart from ids.
std::vector<std::string> relation_link_texts(const FolderModel& model, const FolderNames& names,
                                             const json::Array& values);

// The tag a file names (trimmed, compared in lower case, Trash left out), narrowed to the
// property's tag options when several share the name; else the message for the person.
std::expected<std::string, std::string> resolve_folder_tag(const FolderModel& model, std::string_view property_id,
                                                           std::string_view tag_name);

}  // namespace tw::folder
