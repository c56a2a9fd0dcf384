/*
 * Pins down how option texts become tool arguments and how the run's caller is put together. The
 * parsing tests compare whole JSON texts and exact error wording, so a change to a message or to
 * the order of members shows up here. The last two tests set environment variables and the run
 * cells, which are shared by the whole process, and the engine test empties the cells again
 * itself.
 */
#include "core/twk/cli/tool_runner.h"

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "core/platform/environment.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cli/run_cells.h"

namespace tw::cli {
namespace {

std::string text(const json::Value& v) { return json::to_text(v); }

TEST(ToolRunner, SetValuesAreJsonWhenTheyReadAsJson) {
  // No items is a success without a value, which is not the same as an empty object.
  auto none = parse_set_value({});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // One list covers the edge cases: spaces around name and value, a second "=", a quoted number,
  // an array, a repeated name where 6 replaces 5.2, and an empty name, which is accepted.
  auto values = parse_set_value({"Distance=5.2", "Note=hello world", "  Done =  true ", "a=b=c", "Q=\"5\"",
                                 "L=[1,2]", "Distance=6", "=x"});
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(text(**values), R"({"":"x","Distance":6,"Done":true,"L":[1,2],"Note":"hello world","Q":"5","a":"b=c"})");
  // Two items lack "=", and the error names only the first. Its inner quote comes back escaped
  // because the item is printed in quoted form.
  auto bad = parse_set_value({"A=1", "Dist\"ance", "B"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, R"(--set "Dist\"ance" has no "=".)");
  EXPECT_EQ(bad.error().fix, "Write it as --set Name=value, for example --set Distance=5.2.");
}

TEST(ToolRunner, PeriodsJsonOptionsAndTheWordNone) {
  EXPECT_EQ(text(*parse_period("--a", " 2026-09-01 .. 2026-09-30")), R"({"from":"2026-09-01","to":"2026-09-30"})");
  // Splitting at the first two of three dots leaves the third with the end of the period.
  EXPECT_EQ(text(*parse_period("--a", "a...b")), R"({"from":"a","to":".b"})");
  EXPECT_EQ(text(*parse_period("--b", "..")), R"({"from":"","to":""})");
  auto bad = parse_period("--b", "2026-10");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "--b 2026-10 is not a period.");
  EXPECT_EQ(bad.error().fix, "Write --b FROM..TO, for example 2026-10-01..2026-10-31.");

  // An absent option succeeds with nothing inside; the empty string below fails.
  EXPECT_FALSE(parse_json_option("--where", std::nullopt)->has_value());
  EXPECT_EQ(text(**parse_json_option("--args", std::string("[1]"))), "[1]");
  auto not_json = parse_json_option("--args", std::string(""));
  ASSERT_FALSE(not_json.has_value());
  EXPECT_TRUE(not_json.error().message.starts_with("--args is not valid JSON: ")) << not_json.error().message;
  EXPECT_EQ(not_json.error().fix, "Pass --args as JSON, in single quotes.");

  for (std::string_view word : {"none", "NONE", "None"}) EXPECT_TRUE(is_none_word(word));
  for (std::string_view word : {"none ", "non", "nones", ""}) EXPECT_FALSE(is_none_word(word));

  // The member without a value vanishes, and the later "b" replaces the earlier one.
  EXPECT_EQ(text(tool_args_object({{"b", json::Value(1)}, {"a", std::nullopt}, {"b", json::Value(2)}})), R"({"b":2})");
}

TEST(ToolRunner, AccountEngineAndCaller) {
  tw::testing::TempDir dir;
  // The folder has not been made beforehand: with TW_DATA_DIR set, the engine opens there without
  // an existing account.
  platform::ScopedEnvVar data("TW_DATA_DIR", (dir / "fresh").string());
  auto engine = open_account_engine();
  ASSERT_TRUE(engine.has_value()) << engine.error().debug();
  EXPECT_EQ(engine->folder(), dir / "fresh");
  // The key has spaces around it, yet the actor is expected to carry "key", so the trimming must
  // also hold for a token that did not pass through token_for_run().
  set_run_cells(RunCells{" key ", schema::AiMode::ReadOnly, std::nullopt});
  const core::Actor actor = cli_actor(*engine);
  // Emptied before the checks, so a failing one cannot leave the key and mode to later tests. It
  // also shows that the actor keeps its values once the cells are cleared.
  set_run_cells({});
  EXPECT_EQ(actor.kind, schema::ActorKind::Twk);
  EXPECT_EQ(actor.program, "twk");
  EXPECT_EQ(actor.device_id, engine->device_id());
  EXPECT_EQ(actor.token, "key");
  EXPECT_EQ(actor.mode, schema::AiMode::ReadOnly);
}

TEST(ToolRunner, TokenOptionWinsOverTheEnvironmentEvenWhenBlank) {
  platform::ScopedEnvVar env("TWK_TOKEN", "  from-env  ");
  EXPECT_EQ(token_for_run(std::nullopt), "from-env");
  // A blank option gives no token although TWK_TOKEN holds one, so a caller can switch the
  // variable off for one run.
  EXPECT_EQ(token_for_run(std::string("   ")), std::nullopt);
  EXPECT_EQ(token_for_run(std::string(" k ")), "k");
}

}  // namespace
}  // namespace tw::cli
