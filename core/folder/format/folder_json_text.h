// The JSON text reader of the folder's hand-edited files. People open `_collection.json` and its
// neighbours in an editor, so what they write is read by the one text reader of the records with
// two rules of the folder's own: a leading surrogate escape without its partner says "unexpected
// end of hex escape", and a value that a record passes over may nest without bound (it is checked,
// never recursed into), while one that a record keeps still meets the 127-level limit. Every
// error carries the line and column of the text; the text given is the file's decoded text
// (`decode_file_text`: a leading byte-order mark dropped, so one inside the text is refused).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/json/error.h"
#include "core/json/tree.h"
#include "core/json/value.h"

namespace tw::folder {

// The text reader's options for a file of the folder. `skipping` lets values nest past the
// limit until a reader keeps them (see json::ParseOptions::defer_depth).
json::ParseOptions folder_json_options(bool skipping);

// One whole file text as a JSON value, every value kept: the road of an edited file coming back.
json::JsonResult<json::Value> read_json_text(std::string_view text);

// What a reader of a text parsed with `folder_json_options(true)` ends with, once it is done:
// of its own error (`read_error`, null when it succeeded) and the depth error of a value past
// the limit that it kept (one outside the `skipped` ranges, the values it passed over), the one
// a reader in text order meets first; nothing when neither is there.
std::optional<json::JsonError> first_error_in_text_order(const json::Tree& tree,
                                                         std::span<const json::TextRange> skipped,
                                                         const json::JsonError* read_error);

}  // namespace tw::folder
