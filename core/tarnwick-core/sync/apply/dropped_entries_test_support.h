// Shared by the tests of the line gate and of the mass-delete counting: collections with live
// entries made by the person on a real engine, the remote puts that re-create a collection or
// bring an entry back, and waiting lines of another device in the form the inbox keeps them.
#pragma once

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/model/sync_op.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/sync_records.h"
#include "core/tarnwick-core/sync/sync_records_json.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::core::sync::drop_test {

// Collection `id` with `live` entries "{id}-0" … and then `trashed` entries in the Trash, made
// by the person; its creation clock (the "_created" field clock) is then set to `created`.
inline void make_collection_with_entries(Engine& engine, const std::string& id, int live, int trashed,
                                         const std::string& created) {
  std::vector<std::string> texts{fmt::format(R"({{"op":"createCollection","id":"{}","name":"{}"}})", id, id)};
  for (int i = 0; i < live + trashed; ++i) {
    texts.push_back(
        fmt::format(R"({{"op":"createEntry","id":"{}-{}","collectionId":"{}","title":"T{}"}})", id, i, id, i));
  }
  for (int i = live; i < live + trashed; ++i) texts.push_back(fmt::format(R"({{"op":"deleteEntry","id":"{}-{}"}})", id, i));
  std::vector<Command> commands;
  for (const auto& text : texts) {
    auto command = command_from_text(text);
    ASSERT_TRUE(command) << text << ": " << command.error().text();
    commands.push_back(std::move(*command));
  }
  auto r = apply_commands(engine, Actor::user("dev-a"), std::nullopt, std::move(commands));
  ASSERT_TRUE(r) << r.error().text();
  auto set = engine.write([&](Connection& c) -> Result<void> {
    auto x = c.execute_batch(fmt::format(R"(UPDATE collection SET field_hlc_json = '{{"_created":"{}"}}' WHERE id = '{}')",
                                         created, id));
    if (!x) return fail(EngineError::make(ErrorCode::Storage, x.error().text, ""));
    return {};
  });
  ASSERT_TRUE(set) << set.error().text();
}

// A put of collection `id` whose incarnation was created at `created` on the sending device.
inline SyncOp collection_put_created(const std::string& id, std::optional<std::string> created) {
  std::map<std::string, std::string, std::less<>> fh;
  if (created) fh.emplace("_created", std::move(*created));
  return SyncPut{"collection", id, json::Value(json::Object{{"id", json::Value(id)}}), std::move(fh), std::nullopt};
}

// A put of entry `id`, its row carrying `hlc` when given.
inline SyncOp entry_put_back(const std::string& id, std::optional<std::string> hlc = std::nullopt) {
  json::Value row(json::Object{{"id", json::Value(id)}});
  if (hlc) row.set("hlc", json::Value(std::move(*hlc)));
  return SyncPut{"entry", id, std::move(row), std::map<std::string, std::string, std::less<>>{}, std::nullopt};
}

// A line of `device` whose plain body carries `ops` at the clock `hlc`; chain and signature are
// placeholders, since what reads it here does not check them.
struct WaitingLine {
  Line line;
  Body body;
};
inline WaitingLine waiting_line(std::string device, uint64_t n, std::vector<SyncOp> ops, std::string hlc) {
  WaitingLine out;
  out.body.id = fmt::format("{}-{}", device, n);
  out.body.group = out.body.id;
  out.body.hlc = std::move(hlc);
  out.body.ops = std::move(ops);
  out.line = Line{std::move(device), n, "prev", "hash", "sig", write_body_json(out.body)};
  return out;
}

// `text` as an SQL string literal.
inline std::string sql_quoted(std::string_view text) {
  std::string out = "'";
  for (char ch : text) out += ch == '\'' ? std::string_view("''") : std::string_view(&ch, 1);
  return out + "'";
}

}  // namespace tw::core::sync::drop_test
