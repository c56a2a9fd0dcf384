// Entry files: the one Markdown file per entry that the visible folder shows, "---\n", the
// front matter, "---\n" and the body. This is the one place where the file's keys, their order
// and value forms, and its body layout are fixed, and where a file's text is split back into
// front matter and sections for the reader of edited files.
//
// A plain file leaves out what is closed to AI (keys and sections alike); the plain text of a
// sealed copy is rendered the same way with it included. Mentions, relations, parents, children
// and backlinks are written as folder links "[[Folder/Stem]]" to entries that have plain files;
// anything else is left out. Rendering asks the names index for places, which records them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/folder/format/entry_dates.h"
#include "core/folder/format/entry_sections.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/format/front_keys.h"
#include "core/folder/format/front_matter.h"
#include "core/folder/format/pictures.h"
#include "core/folder/model/folder_model.h"

namespace tw::folder {

// The whole file text of the entry, or nothing when the model does not hold it. Whether the
// entry gets a file at all is the caller's question. `pictures` places the attachments its
// documents link; `include_closed` is set for the plain text of a sealed copy.
std::optional<std::string> render_entry_file(const FolderModel& model, FolderNames& names, std::string_view entry_id,
                                             const PictureNames& pictures, bool include_closed);

// The front-matter pairs of the entry in file order: id, title, date, date_end, parent, icon,
// the property and backlink keys of `keys`, created; a key whose value is absent is left out.
FrontMatter entry_front_matter(const FolderModel& model, FolderNames& names, const core::EntryRow& entry,
                               const FrontKeys& keys);

// The body of the entry's file: its documents and grids laid out as `entry_body_text` says.
std::string entry_body(const FolderModel& model, FolderNames& names, const core::EntryRow& entry, const FrontKeys& keys,
                       const PictureNames& pictures);

// The front-matter value of the entry's value of that property, or nothing when no key is
// written (unset or empty values, documents, grids, formulas).
std::optional<json::Value> value_to_front(const FolderModel& model, FolderNames& names, const core::EntryRow& entry,
                                          const core::PropertyRow& property);

// "[[Folder/Stem]]" of an entry that has a plain file in the folder; nothing for any other.
std::optional<std::string> folder_link(const FolderModel& model, FolderNames& names, std::string_view entry_id);

// A file's pairs and its body (a view into `text`).
struct EntryFileParts {
  FrontMatter pairs;
  std::string_view body;
};

// The front matter parsed and the body after it; a text that does not open a front matter is
// all body. A missing closing line and the front-matter reader's messages are returned as they
// are.
std::expected<EntryFileParts, std::string> read_front_matter(std::string_view text);

// The body split into the texts of the collection's document and grid properties, by property
// id, named as the model holds them now.
std::expected<SectionMap, std::string> split_sections(const FolderModel& model, const FrontKeys& keys,
                                                      std::string_view body);

}  // namespace tw::folder
