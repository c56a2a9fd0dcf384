// The whole account in one consistent read: all thirteen tables, the Trash included, as the
// caller may see them. A restricted reader (acting for an AI, or a browser not unlocked) gets
// only the rows the privacy gate lets it read, closed properties reduced to a stub.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

struct AccountSnapshot {
  int64_t schema_version = 1;
  int64_t seq = 0;
  std::string device_id;
  int64_t at = 0;
  std::vector<CollectionRow> collections;
  std::vector<PropertyRow> properties;
  std::vector<EntryRow> entries;
  std::vector<ValueRow> values;
  std::vector<ValueMemberRow> value_members;
  std::vector<TagRow> tags;
  std::vector<PropertyTagRow> property_tags;
  std::vector<DocumentRow> documents;
  std::vector<GlobalCollectionRow> global_collections;
  std::vector<SettingRow> settings;
  std::vector<AttachmentRow> attachments;
  std::vector<ChatRow> chats;
  std::vector<ChatMessageRow> chat_messages;
};

// Runs inside a read transaction its caller opened on `conn`.
Result<AccountSnapshot> read_account_snapshot(Connection& conn, const std::string& device_id, const Actor& caller);

// The whole-account read in one read transaction of its own on `conn` (whose lock the caller
// holds), so all tables are read as of one moment. The transaction is ended whether the read
// succeeds or not; a failed "COMMIT" is rolled back, so the connection is never left inside a
// transaction, and its error replaces the answer. A transaction already open is an error and
// nothing is read.
Result<AccountSnapshot> read_account_in_transaction(Connection& conn, const std::string& device_id,
                                                    const Actor& caller);

// The name the search side knows it by.
inline Result<AccountSnapshot> read_whole_account(Connection& conn, const std::string& device_id,
                                                  const Actor& caller) {
  return read_account_snapshot(conn, device_id, caller);
}

}  // namespace tw::core
