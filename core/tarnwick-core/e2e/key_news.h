// The key news a device puts into its outgoing sync lines: its receive public key ("recv"), its
// key record when changed ("keys") and its locked copy when new ("locked"). Each is sent once:
// the marks recv_sent, dirty and locked_sent are written in the caller's transaction, so they
// hold only if the line that carries the news commits with them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/locked/e2e_state.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// One member of a line body: its name and its value as raw JSON text.
struct KeyNewsMember {
  std::string name;
  std::string json;
  bool operator==(const KeyNewsMember&) const = default;
};
// In the order the members are added to the body.
using KeyNews = std::vector<KeyNewsMember>;

// Whether the next line must carry key news (may make and store a new receive key pair).
Result<bool> has_key_news(E2eState& state, Connection& conn);

// The news for the line being built, marking each member sent, and the recovery files written;
// nothing when there is nothing to send or no record is stored. Needs the writer.
Result<std::optional<KeyNews>> take_key_news(E2eState& state, Connection& conn);

}  // namespace tw::core
