// Which history lines a restricted caller may see: a line is shown only when every item it
// names or changes is one the privacy gate lets the caller read. Answers are remembered per id
// for one page of lines; read errors are never remembered and end the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/read/read_rows.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

class VisibilityCache {
 public:
  VisibilityCache(Connection& conn, const Actor& caller) : conn_(conn), caller_(caller) {}

  Result<bool> line_visible(const LogRow& line);

  Result<const CollectionRow*> cached_collection(std::string_view id);
  Result<bool> entry_visible(std::string_view id, const EntryRow* carried);
  Result<bool> entry_row_visible(const EntryRow& row);
  Result<bool> property_collection_visible(std::string_view property_id, const std::optional<std::string>& fallback);
  Result<bool> property_open(std::string_view key);
  Result<bool> chat_visible(std::string_view chat_id);
  Result<bool> attachment_visible(std::string_view attachment_id);

 private:
  bool allowed(const CollectionRow& c) const;
  bool allowed(const EntryRow& e, const CollectionRow& c) const;
  bool closed_rule() const;  // properties closed to AI count for this caller on this thread

  Connection& conn_;
  const Actor& caller_;
  IdMap<std::optional<CollectionRow>> collections_;
  IdMap<bool> entries_;
  IdMap<std::optional<std::string>> properties_;
  IdMap<bool> chats_;
  IdMap<bool> attachments_;
  IdMap<bool> closed_;
};

// Whether a history page is filtered for this caller on this thread.
bool history_filtered_for(const Actor& caller);

}  // namespace tw::core
