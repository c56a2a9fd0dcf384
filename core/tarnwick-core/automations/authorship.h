// Who wrote an automation: it counts as the person's (`made_by_you`) when the last write of its
// setting row was made by the person in the app or by an import; every other automation runs with
// an AI's limits. The writer is found in the change log by the row's hlc and remembered in a meta
// row "automation_author:" + setting key = {"hlc": ..., "kind": ...}, tied to that hlc; a record
// whose hlc no longer matches counts as missing. Records are written in the caller's transaction.
//
// An AI that lists automations asks another question: which of them it made itself. That is the
// writer of the same log line, matched by kind and program name; it never decides how an
// automation runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::automations {

inline constexpr std::string_view kAuthorMetaPrefix = "automation_author:";

// (setting key, hlc) of every automation row whose authorship record is missing or not current,
// in key-query order.
Result<std::vector<std::pair<std::string, std::string>>> stale_author_records(Connection& conn);
// The actor kind of the newest log line of the plain file with that hlc.
Result<std::optional<std::string>> author_kind_of_hlc(Connection& conn, std::string_view hlc);
// Writes a current record for every stale automation ("unknown" when no log line has its hlc).
Result<void> refresh_automation_authors(Connection& conn);
// Whether the version of `key` with `hlc` was written by the person or an import: the current
// record's kind, else the change log's (nothing is written).
Result<bool> automation_made_by_you(Connection& conn, std::string_view key, std::string_view hlc);
// Whether the version with `hlc` was written by an actor of kind `kind` (its name, as the log
// keeps it) through the program `program`: the newest log line of the plain file with that hlc.
Result<bool> automation_written_by(Connection& conn, std::string_view hlc, std::string_view kind,
                                   std::string_view program);

}  // namespace tw::core::automations
