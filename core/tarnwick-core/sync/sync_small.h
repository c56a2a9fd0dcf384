// Small record functions that the building of sync ops and the item places lean on: the upsert
// of a document's sync record, a member kind read from its name, the attachment ids a chat
// message's parts name, and the JSON-escaped form of a text. Each is a plain function of its
// arguments (the first also of the caller's connection, inside the caller's transaction).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::sync {

// Records what was last sent of a document: its incarnation `inc` and the encoded version vector
// `vv` up to which its changes went, in main.sync_doc; a second call for the same document
// replaces both. Storage errors as usual.
Result<void> sync_doc_put(Connection& conn, std::string_view entry_id, std::string_view property_id,
                          std::string_view inc, std::span<const uint8_t> vv);

// "tag", "relation" or "file" exactly; any other text (also in other letter case) gives none.
std::optional<MemberKind> member_kind_from_str(std::string_view text);

// The ids of the file parts of a chat message's parts JSON, in array order: each element with
// "type" equal to "file" and a non-empty text "attachmentId". Text that is not a JSON array, and
// every other element, give nothing.
std::vector<std::string> message_part_attachment_ids(std::string_view parts_json);

// The text as the JSON writer escapes it, without the surrounding quotes: every leading and
// every trailing '"' of the written string is removed, so a text that ends in a quote keeps a
// trailing backslash. It serves to find a name inside stored JSON text, where matching a little
// more than the exact escape errs on the side of keeping the item private.
std::string json_escaped_text(std::string_view text);

}  // namespace tw::core::sync
