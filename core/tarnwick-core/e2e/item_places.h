// The guarded write of one item's place in main.sync_where, used when items are put under
// end-to-end sealing or taken out of it. A place of "device" is the person's own choice to keep
// an item off the cloud: this write never changes it, so sealing code can never move such an item
// anywhere. Only the unguarded place writes of sync set-up do.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// Sets the place of (`kind`, `id`) to `place`, or removes its row when `place` is none. When
// `only_from` is not empty the change is made only when the current place is one of its texts
// (an item without a row counts as ""). Runs inside the caller's transaction; only storage
// failures are errors, and a call that changes nothing writes nothing.
Result<void> set_item_place(Connection& conn, std::string_view kind, std::string_view id,
                            std::optional<std::string_view> place, std::span<const std::string_view> only_from);

// The unguarded upsert of (`kind`, `id`)'s place, "device" included: only the person's own change
// of place calls it. The guarded write above uses it for the moves it allows.
Result<void> write_item_place(Connection& conn, std::string_view kind, std::string_view id, std::string_view place);

}  // namespace tw::core
