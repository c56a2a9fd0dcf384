// The one way sync removes a row of the person's data here: a remote delete that is newer than
// the row, an old incarnation that a newer one replaces, a row whose collection is gone.
//
// Besides the row it forgets what sync recorded of the documents that go with it (main.sync_doc),
// since those records describe a document that no longer exists and must not steer the next
// document exchange; a collection first loses each of its entries (those in the Trash too) the
// same way. The delete itself goes through the writer like every other remote change, so it is
// logged in the line's change group with its inverse.
//
// Runs inside the pull's write transaction and the line's savepoint; the first error is returned
// at once and what ran before it is left for that savepoint to undo.
#pragma once

#include <string_view>

#include "core/schema/error.h"

namespace tw::core {
class Writer;
}

namespace tw::core::sync {

// Removes the row `key` of the synced table `table` through `writer` (the pull's writer),
// forgetting its document records first. A table outside the synced list is an error; a key that
// names no row still forgets the records and applies the delete as a delete of a missing row.
Result<void> remove_synced_row(Writer& writer, std::string_view table, std::string_view key);

}  // namespace tw::core::sync
