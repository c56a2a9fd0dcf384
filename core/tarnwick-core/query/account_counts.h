// How many collections, entries and chats a caller's whole-account read holds, found without
// reading the account: the rows that read would keep of those three tables, counted. The
// privacy gate decides as in the snapshot, on the columns it looks at.
#pragma once

#include <cstdint>

#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

class Engine;

struct AccountCounts {
  int64_t collections = 0;
  int64_t entries = 0;
  int64_t chats = 0;
};

// Runs inside a read transaction its caller opened on `conn`.
Result<AccountCounts> count_account(Connection& conn, const Actor& caller);
// In a read transaction of its own, ended as read_account_in_transaction ends its own.
Result<AccountCounts> count_account_in_transaction(Connection& conn, const Actor& caller);
// As host_snapshot, for the counts: the caller resolved, under its approval grants, on the
// reader connection.
Result<AccountCounts> host_account_counts(Engine& engine, const Actor& caller);

}  // namespace tw::core
