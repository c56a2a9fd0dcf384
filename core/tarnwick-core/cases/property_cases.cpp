// The property commands: createProperty, updateProperty (with the conversion of the stored data
// when the kind changes), deleteProperty and restoreProperty. Each reads what it needs on the
// write connection, refuses with the first failing rule, and writes its rows through
// apply_row_changes; the log line's collection is the property's collection.
#include <utility>

#include "core/tarnwick-core/cases/case_reads.h"
#include "core/tarnwick-core/cases/command_cases.h"
#include "core/tarnwick-core/cases/kind_change.h"
#include "core/tarnwick-core/cases/property_cases_rules.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core {
namespace {

// Decides the freedoms create_property gives the importer: bringing its own times, writing over an
// id that exists, and writing into a collection in the Trash.
bool is_import_actor(const Actor& actor) { return actor.kind == schema::ActorKind::Import; }

EngineError tag_options_refusal() {
  return EngineError::make(ErrorCode::Invalid, "tagOptions apply to tags properties only.", "Leave tagOptions out.");
}

// Builds a whole new row from the command. For an importer whose id exists already, the stored
// order key and created_at carry over unless the command brings its own; name, kind and config are
// replaced.
Result<void> create_property(OpenWrite& write, const CreateProperty& p) {
  Writer& w = write.writer;
  Connection& conn = w.connection();
  const Actor& actor = w.actor();
  const bool importer = is_import_actor(actor);
  // Refused before any read. Past this line a set deleted_at means an importer, which the skipped
  // name check below relies on.
  if ((p.created_at || p.updated_at || p.deleted_at) && !importer) return fail(times_on_create_refusal());

  auto existing = read_property_row(conn, p.id);
  if (!existing) return fail(std::move(existing.error()));
  // The read also finds a property in the Trash, so its id stays taken for a normal caller.
  if (*existing && !importer) return fail(already_exists_refusal("property", p.id));

  CollectionRow collection;
  if (importer) {
    auto c = read_collection_row(conn, p.collection_id);
    if (!c) return fail(std::move(c.error()));
    if (!*c) return fail(EngineError::not_found("collection", p.collection_id));
    collection = std::move(**c);
  } else {
    auto c = require_live_collection(conn, actor, p.collection_id);
    if (!c) return fail(std::move(c.error()));
    collection = std::move(*c);
  }
  if (auto r = check_collection_access(actor, collection); !r) return r;

  // A row that arrives in the Trash takes no name among the live properties, so its name is not
  // checked here; restore_name looks for a free one when it comes back.
  if (!p.deleted_at) {
    if (auto r = check_property_name(conn, collection.id, p.name, p.id); !r) return r;
  }
  PropertyConfig config = p.config.value_or(PropertyConfig{});
  if (auto r = check_property_config(p.kind, config); !r) return r;
  if (p.tag_options && p.kind != PropertyKind::Tags) return fail(tag_options_refusal());

  auto order_key =
      order_key_for_create(conn, p.order_key, *existing ? std::optional((*existing)->order_key) : std::nullopt,
                           "SELECT max(order_key) FROM property WHERE collection_id = ?1", collection.id);
  if (!order_key) return fail(std::move(order_key.error()));
  w.collection_id = collection.id;

  const int64_t now = w.at;
  PropertyRow row;
  row.id = p.id;
  row.collection_id = collection.id;
  row.name = p.name;
  row.kind = p.kind;
  row.config = std::move(config);
  row.order_key = std::move(*order_key);
  row.hlc = w.hlc;
  // The command's time wins, then the stored row's, then now. A property imported with createdAt
  // 100 and sent again without one keeps 100.
  row.created_at = p.created_at ? *p.created_at : *existing ? (*existing)->created_at : now;
  // The importer's fallback is the command's created_at, not the stored updated_at: createdAt 100
  // alone gives updated_at 100 as well.
  row.updated_at = importer ? p.updated_at.value_or(p.created_at.value_or(now)) : now;
  row.deleted_at = p.deleted_at;
  if (auto r = apply_row_changes(w, put_property_change(std::move(row))); !r) return r;

  // No list leaves the stored options alone, while an empty list deletes them.
  if (p.tag_options) return write_tag_options(w, p.id, *p.tag_options);
  return {};
}

// Edits a copy of the stored row, checks the result as a whole, writes it, and then fits the
// stored values to it. The property itself may be in the Trash; its collection may not.
Result<void> update_property(OpenWrite& write, uint32_t index, const UpdateProperty& p) {
  Writer& w = write.writer;
  Connection& conn = w.connection();
  const Actor& actor = w.actor();

  auto stored = read_property_row(conn, p.id);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return fail(EngineError::not_found("property", p.id));
  PropertyRow row = std::move(**stored);

  auto collection = require_live_collection(conn, actor, row.collection_id);
  if (!collection) return fail(std::move(collection.error()));
  if (auto r = check_collection_access(actor, *collection); !r) return r;
  // The command names only the property, so the collection comes from the stored row.
  w.collection_id = collection->id;

  if (p.name) {
    // Passing the row's own id lets a property change the case of its name, as from Status to
    // STATUS.
    if (auto r = check_property_name(conn, collection->id, *p.name, row.id); !r) return r;
    row.name = *p.name;
  }
  // Old kind and config are kept before the row is overwritten; the step after the write compares
  // and converts against them.
  const PropertyKind old_kind = row.kind;
  const PropertyConfig old_config = property_row_config(row);
  // A sent config replaces the stored one whole; keys left out are not merged in.
  if (p.config) row.config = *p.config;
  if (p.order_key) row.order_key = *p.order_key;
  if (p.kind) row.kind = *p.kind;
  // Checks the final pair of kind and config. A date property with a stored time mode cannot
  // become text by kind alone; the command has to send a fitting config with it.
  if (auto r = check_property_config(row.kind, row.config); !r) return r;
  if (p.tag_options && row.kind != PropertyKind::Tags) return fail(tag_options_refusal());

  row.updated_at = w.at;
  row.hlc = w.hlc;
  // The row is copied, not moved, because the conversion below still reads it.
  if (auto r = apply_row_change_with_new_time(w, put_property_change(row)); !r) return r;

  if (row.kind != old_kind) {
    if (auto r = change_property_kind(write, index, row, old_kind, row.kind); !r) return r;
  } else {
    if (auto r = adjust_values_to_config(write, index, row, old_config.multiple, old_config.time); !r) return r;
  }
  if (p.tag_options) return write_tag_options(w, row.id, *p.tag_options);
  return {};
}

// Serves both directions. It reads the collection without asking that it is live, so both work
// inside a collection in the Trash.
Result<void> trash_or_restore_property(OpenWrite& write, std::string_view id, bool to_trash) {
  Writer& w = write.writer;
  Connection& conn = w.connection();

  auto stored = read_property_row(conn, id);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return fail(EngineError::not_found("property", id));
  PropertyRow row = std::move(**stored);

  auto collection = read_collection_row(conn, row.collection_id);
  if (!collection) return fail(std::move(collection.error()));
  if (!*collection) return fail(EngineError::not_found("collection", row.collection_id));
  const CollectionRow& c = **collection;
  if (auto r = check_ai_access(w.actor(), c.ai, c.hidden, GateItem{c}); !r) return r;
  w.collection_id = c.id;

  // Returning here keeps the first deleted_at when a delete is repeated. It comes after the access
  // check, so a caller without access is refused even when nothing would change.
  if (row.deleted_at.has_value() == to_trash) return {};  // already where it was asked to be
  if (to_trash) {
    row.deleted_at = w.at;
  } else {
    // A live property may have taken the name in the meantime, so the restored one can come back
    // with a number added.
    auto name = restore_name(conn, c.id, row.name, row.id);
    if (!name) return fail(std::move(name.error()));
    row.name = std::move(*name);
    row.deleted_at = std::nullopt;
  }
  row.updated_at = w.at;
  row.hlc = w.hlc;
  return apply_row_changes(w, put_property_change(std::move(row)));
}

}  // namespace

// Fills one slot per command name. std::get throws when the variant holds another type, so the
// name and the type in a slot must belong together.
void add_property_cases(CommandCases& cases) {
  cases.cases[command_op_index("createProperty")] = [](OpenWrite& write, uint32_t, const Command& c) {
    return create_property(write, std::get<CreateProperty>(c));
  };
  cases.cases[command_op_index("updateProperty")] = [](OpenWrite& write, uint32_t index, const Command& c) {
    return update_property(write, index, std::get<UpdateProperty>(c));
  };
  cases.cases[command_op_index("deleteProperty")] = [](OpenWrite& write, uint32_t, const Command& c) {
    return trash_or_restore_property(write, std::get<DeleteProperty>(c).id, true);
  };
  cases.cases[command_op_index("restoreProperty")] = [](OpenWrite& write, uint32_t, const Command& c) {
    return trash_or_restore_property(write, std::get<RestoreProperty>(c).id, false);
  };
}

}  // namespace tw::core
