// The small checks and reads that the collection, global collection and tag cases share: the
// version of a stored document, the change of a collection's instructions for AI, the tag list
// of a collection, the protected choices only the person makes, the permission to move a
// collection to the Trash, and the read of every entry of a collection.
//
// Each runs inside the open write on the write connection and writes no row; it gives nothing
// (or its result) or the EngineError that ends the command. Storage errors pass through
// unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

struct OpenWrite;

inline constexpr std::string_view kBannerVersionLabel = "The banner";
inline constexpr std::string_view kCollectionSettingsDocLabel = "The collection settings";
inline constexpr std::string_view kGlobalCollectionSettingsDocLabel = "The global collection settings";

// Only version 1 of a banner or settings document exists; any other version is invalid, with
// `label` naming the document ("The banner", "The collection settings", ...).
Result<void> check_document_version(std::string_view label, uint32_t version);
Result<void> check_banner_version(uint32_t version);

// Whether an automation runs on this thread: the write's own flag or the privacy gate's.
bool automation_running_now(const OpenWrite& write);

// A choice only the person makes (the AI choice, Hidden, the folder choice, the instructions
// for AI): refused while an automation runs, for the person unless the batch is signed by this
// device when it has to be, passed for the importer, refused for everyone else.
Result<void> check_protected_setting_write(const OpenWrite& write, std::string_view label);
// The same for a caller outside a command (undo): `automation_running` as the write has it.
Result<void> check_protected_setting_change(const Actor& actor, bool automation_running, std::string_view label);

// Moving the collection `name` to the Trash: outside an automation every caller passes (an AI
// caller has the permission group noted for the batch's permission check); inside one it needs
// the person's "allow" for automations in the security settings.
Result<void> check_trash_collection_permission(OpenWrite& write, std::string_view name);
Result<void> check_trash_collection_move(Connection& conn, const Actor& actor, bool automation_running,
                                         std::string_view name);

// A change of the instructions for AI (texts trimmed; empty counts as none): an AI outside an
// automation has "always_read" noted for the batch's permission check; every other caller
// needs check_protected_setting_write with "The AI instructions". No change passes at once.
Result<void> check_ai_instructions_change(OpenWrite& write, const std::optional<std::string>& old_text,
                                          const std::optional<std::string>& new_text);

// Every id names a tag row (one in the Trash counts); the first that does not gives notFound
// for "tag".
Result<void> check_tags_exist(Connection& conn, const std::vector<std::string>& tag_ids);

// Every entry of the collection, those in the Trash included, in the order the table gives.
Result<std::vector<EntryRow>> read_collection_entries(Connection& conn, std::string_view collection_id);

}  // namespace tw::core
