// Documents that arrive from other devices. A doc op carries CRDT changes of one document (the
// entry's document property) under an incarnation clock `inc`: changes of the same incarnation
// merge into the stored state, so concurrent edits on two devices both survive; when the two
// sides hold different incarnations, the older one gives way and its text is kept as a conflict
// copy in {side}.sync_conflict (locked when locked.sqlite is attached, else main).
//
// Both run on the pull's writer inside the caller's transaction and the line's savepoint; on an
// error the caller rolls back what was written, a conflict copy included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"

namespace tw::core {
class Writer;
}

namespace tw::core::sync {

struct PullApplyContext;
struct PullSummary;
using PullReport = PullSummary;

// Applies one doc op keyed "entryId:propertyId". True when the document was written; false
// when the op changes nothing here: a key without ':', an update that is not base64, a
// tombstone later than `inc`, parents missing or of other creation clocks than `pc`, an older
// incarnation than the local one (whose differing text is kept as a conflict copy), or an update
// that brings nothing new under the same clock and time. Storage errors, unreadable stored CRDT
// state and an update the CRDT engine refuses are errors.
Result<bool> apply_remote_doc(PullApplyContext& context, std::string_view key, std::string_view inc,
                              std::string_view hlc, int64_t updated_at, std::string_view update,
                              const std::optional<std::vector<std::string>>& pc);

// Keeps `markdown` as a conflict copy of the document (entry, property) of incarnation `inc`,
// with the current wall clock, and counts it in the report's conflict_copies. Text that is blank
// after trimming white space is not kept and not counted. Storage errors as usual.
Result<void> record_conflict_copy(Writer& writer, PullReport& report, std::string_view entry_id,
                                  std::string_view property_id, std::string_view inc, std::string_view markdown);

}  // namespace tw::core::sync
