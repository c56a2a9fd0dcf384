// Front-matter values read back: a value a person wrote in an entry file's front matter, checked
// against the kind of the property its key stands for, becomes the write commands that make the
// stored value equal to what the file says, or one short message saying what is wrong with it.
// The entry's own `date`/`date_end`, links to entries and the links in a file's body are read
// here too. Nothing here writes: the caller applies the commands as one batch and notes the
// message as a problem under the file's path, taking nothing more from that file.
//
// A value typed in a form the writer never produces is read as what it plainly means or refused
// with a message; it is never silently emptied. A plain scalar given to a text field keeps the
// characters the person typed ("007", "1e3"), which the caller supplies from `TypedPlainScalars`.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/worker/worker_state.h"
#include "core/json/value.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/commands/entry_commands.h"
#include "core/tarnwick-core/model/rows.h"

namespace tw::folder {

// The commands for one front-matter value of one entry, or the message for the person without
// the key ("must be a number."); the first message ends the call and no command comes with it.
// A value kind gives one `setValue` (an empty value clears); tags, relations and media give the
// `removeMember`s and then the `addMember`s that make the members the file can show equal to
// its list (none when they already are). A property the model does not hold, or one that front
// matter does not set (documents, grids, formulas, children), gives no command. `default_zone` is the zone of a date when the stored value has none. `typed` is the
// value as the person typed it when it was a plain scalar (see `TypedPlainScalars`); a text
// property takes it instead of the read value's text form.
std::expected<std::vector<core::Command>, std::string> front_matter_value_commands(
    const FolderWorker& worker, std::string_view entry_id, std::string_view property_id, const json::Value& value,
    std::optional<std::string_view> default_zone, std::optional<std::string_view> typed = std::nullopt);

// The entry's date from its `date` and `date_end` values (null pointers: the key is absent),
// read in `zone`. An absent `date` keeps `current`'s start and all-day flag; without a current
// entry it is "`date` must be a date like 2026-10-11.". Messages name their key ("`date`: ...",
// "`date_end`: ...", "`date_end` is before `date`.").
std::expected<core::EntryDate, std::string> read_entry_date(const json::Value* date, const json::Value* date_end,
                                                            std::optional<std::string_view> zone,
                                                            const core::EntryRow* current);

// A front-matter link to an entry written in the folder: nothing for a blank value, the entry's
// id, or the message naming the target. Besides "[[Collection/Title]]" and the bare
// "Collection/Title", an unquoted wiki link (which YAML reads as a list holding a list of one
// text) is read as the link it plainly is.
std::expected<std::optional<std::string>, std::string> resolve_folder_link(const FolderWorker& worker,
                                                                           const json::Value& value);

// A file's body with its folder links turned into the app's links: wiki links to entries and
// collections into mentions, then embeds of files under "Attachments/" into picture links.
// `unresolved` holds the exact text of each link that named nothing, the wiki links first.
struct BodyLinks {
  std::string text;
  std::vector<std::string> unresolved;
  bool operator==(const BodyLinks&) const = default;
};
BodyLinks convert_body_links(const FolderWorker& worker, std::string_view body);

// The text of a value for a text field: `typed` when given and the value is a scalar that did
// not read as a text (a number, true or false), else the value's text form; nothing for a list
// or map that is not an unquoted wiki link, and for null.
std::optional<std::string> front_text_value(const json::Value& value, std::optional<std::string_view> typed);

// The characters of each top-level front-matter value written as a plain scalar that did not read
// as a text (a number, true or false), by key, exactly as typed. The front matter is parsed for
// this only on the first question, so a file whose text fields all read as texts pays nothing.
// `front_matter` must outlive the object.
class TypedPlainScalars {
 public:
  explicit TypedPlainScalars(std::string_view front_matter) : text_(front_matter) {}
  // The value of `key` as typed, when it was such a scalar.
  std::optional<std::string_view> typed(std::string_view key);

 private:
  std::string_view text_;
  std::optional<std::map<std::string, std::string, std::less<>>> typed_;
};

}  // namespace tw::folder
