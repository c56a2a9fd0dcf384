// What a fresh install made on its own before the person did anything: the built-in collections,
// properties, tags and entries of the first start and what the person picked during onboarding.
// A device that holds only that may join an account in the cloud after it is cleared; one that
// holds anything else of the person's must not, since two unrelated histories are never merged.
//
// Both run on the caller's connection inside the caller's transaction (main, and locked when
// locked.sqlite is attached) and open no savepoint of their own: a clearing that fails halfway is
// undone by the caller's rollback.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::sync {

inline constexpr std::string_view kOwnDataMessage =
    "This device already holds data of its own, and it shares no history with the account in the cloud. Nothing "
    "was merged.";
inline constexpr std::string_view kOwnDataFix =
    "The person picks: keep the cloud copy (start this device empty), or keep this device (make it the account's "
    "first device).";

// True when nothing but built-in and onboarding rows is held, no chat, attachment or global
// collection exists, every log line that names an item or runs a non-setting command is onboarding
// work, and the first start is in the log (a device without a "first-start" line is never one).
Result<bool> holds_only_first_start_data(Connection& conn);

// Removes the first-start data: the settings only the person's onboarding picks wrote, every
// entry with its values, members, documents and search rows, the stored vectors, the onboarding
// log lines, and every property tag, property, tag and collection. Refused (kOwnDataMessage)
// before anything is removed when holds_only_first_start_data is false. Gives the number of
// settings and rows removed (vectors, the vector queue and log lines not counted).
Result<int64_t> clear_first_start_data(Connection& conn);

}  // namespace tw::core::sync
