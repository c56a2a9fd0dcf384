// editDocument: a change of the document an entry holds in a Block document or Dashboard
// property. The edit is a whole new Markdown text, a new text with the text it was based on
// (merged line by line with what is stored now), or CRDT update bytes; it ends as a new CRDT
// state with its Markdown written through write_document_row, which keeps the inverse for undo,
// and the entry's updated_at moved once per write.
#pragma once

#include "core/schema/error.h"

namespace tw::core {

struct OpenWrite;
struct EditDocument;

Result<void> edit_document(OpenWrite& write, const EditDocument& payload);

}  // namespace tw::core
