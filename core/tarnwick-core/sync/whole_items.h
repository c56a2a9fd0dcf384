// The ops that send more than the rows a command changed. An item that moved between the
// cloud, end-to-end sealing and this device is sent again whole, with its parts, so the other
// devices can take it as new; and while end-to-end encryption is in use, an op that refers to an
// attachment carries the attachment's row with it, sealed together with the item when the item
// is sealed (a sealed attachment never rides along with a plain op).
//
// Every put built here carries the creation clocks of its units (pc); every document op is the
// document's whole history, remembered as sent. A missing row, an entry kept on this device and
// an attachment that may not travel add nothing and are no error. Everything runs on the
// caller's connection inside its write transaction and savepoint; the first storage or builder
// error is returned and what was written before it stays for the caller's savepoint.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/line_writer.h"
#include "core/tarnwick-core/sync/routes.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {

// Appends the entry's put, then the puts of its values, of its value members and the doc ops
// of its documents, each kind in key order.
Result<void> entry_put_ops(Connection& conn, std::string_view entry_id, std::vector<Op>& ops);

// Appends the ops of the whole item `id` of `table`: a chat with its messages (by creation time,
// then id); an entry with its parts, unless it lives on this device only; a collection, then
// each property (by order key) followed by its property tags, then each of its entries that does
// not live on this device only, with its parts; an attachment's own put. Any other table adds
// nothing. The routes are asked through `ctx`.
Result<void> item_put_ops(PlaceContext& ctx, std::string_view table, std::string_view id, std::vector<Op>& ops);

// The attachment ids a row refers to: the links in a document's Markdown or a collection's
// description, the member id of a value member of kind file, the file parts of a chat message.
// Other tables, and a missing row, refer to none. Each id once, in the order first met.
Result<std::vector<std::string>> attachment_refs_of_row(Connection& conn, std::string_view table,
                                                        std::string_view key);

// While end-to-end encryption is in use (ctx.in_use), appends to `placed` the put of each
// attachment that its puts of collection, value_member and chat_message and its doc ops refer to
// and that it does not hold a put of yet: a plain attachment with a plain route; a sealed or
// device-only one only behind a sealed referring op, with that op's route.
Result<void> add_referenced_attachments(PlaceContext& ctx, std::vector<PlacedOp>& placed);

}  // namespace tw::core::sync
