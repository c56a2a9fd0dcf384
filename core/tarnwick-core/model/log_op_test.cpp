/*
 * Pins the JSON text of a log operation in both directions, and of a whole log row in writing
 * only. The inputs are built from two constants, a command and a list with one row change, so the
 * same spelling serves as input, as expected output and as the base from which fault columns are
 * counted. Good input is compared with the operation read from the canonical text. Bad input is
 * reduced by outcome to the text of its fault, so wording and position are checked together.
 */
#include "core/tarnwick-core/model/log_op.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/model_json.h"
#include "core/tarnwick-core/model/model_test_support.h"

namespace tw::core {
namespace {

using test_support::kNoError;
using test_support::outcome;

// 41 characters long; the columns in the Faults cases below rest on that length, so a change here
// moves them.
constexpr std::string_view kCommand = R"({"op":"createTag","id":"T1","name":"red"})";
constexpr std::string_view kRows = R"([{"table":"tag","op":"put","id":"T1","row":{"id":"T1","name":"red","color":null,)"
                                   R"("hlc":"h","createdAt":1,"updatedAt":1,"deletedAt":null}}])";

std::string log_op_text() {
  return R"({"command":)" + std::string(kCommand) + R"(,"rows":)" + std::string(kRows) + "}";
}

TEST(ModelLogOp, RoundTripsAndKeyOrderIsFree) {
  // Command first, then rows, without spaces: the form the writer gives, so the text must come
  // back byte for byte.
  const std::string canonical = log_op_text();
  auto op = log_op_from_text(canonical);
  ASSERT_TRUE(op) << op.error().text();
  EXPECT_EQ(command_to_json(op->command), kCommand);
  ASSERT_EQ(op->rows.size(), 1u);
  EXPECT_EQ(log_op_to_json(*op), canonical);

  // Forms that must read as the same operation: keys swapped, an unknown key skipped together with
  // its nested value, an array that gives the two fields by position, and white space on both
  // sides.
  const std::string other_forms[] = {
      R"({"rows":)" + std::string(kRows) + R"(,"command":)" + std::string(kCommand) + "}",
      R"({"note":{"x":[1]},"rows":)" + std::string(kRows) + R"(,"command":)" + std::string(kCommand) + "}",
      "[" + std::string(kCommand) + "," + std::string(kRows) + "]",
      " \n" + canonical + "\r\n\t ",
      // The command is read as a command: its tag anywhere, its unknown keys dropped.
      R"({"command":{"id":"T1","name":"red","op":"createTag","x":[1]},"rows":)" + std::string(kRows) + "}",
  };
  for (const std::string& text : other_forms) {
    auto again = log_op_from_text(text);
    ASSERT_TRUE(again) << text << ": " << again.error().text();
    EXPECT_EQ(*again, *op) << text;
  }
}

TEST(ModelLogOp, Faults) {
  const std::string c(kCommand);
  // Columns count from 1 and name the last character read. With the command alone, 11 characters
  // of `{"command":`, 41 of the command and the closing brace give column 53, where the missing
  // `rows` is noticed. A duplicate key is reported at the end of its second spelling: 52 + 1 + 9 =
  // 62 for `command`.
  const std::pair<std::string, std::string_view> cases[] = {
      {R"({"command":)" + c + "}", "missing field `rows` at line 1 column 53"},
      {R"({"rows":[]})", "missing field `command` at line 1 column 11"},
      {"{}", "missing field `command` at line 1 column 2"},
      {"[" + c + "]", "invalid length 1, expected struct LogOp with 2 elements at line 1 column 43"},
      {"[]", "invalid length 0, expected struct LogOp with 2 elements at line 1 column 2"},
      {"[" + c + ",[],1]", "trailing characters at line 1 column 47"},
      {R"({"command":)" + c + R"(,"rows":[]} x)", "trailing characters at line 1 column 65"},
      {R"({"command":)" + c + R"(,"rows":[]}{})", "trailing characters at line 1 column 64"},
      {R"({"command":)" + c + R"(,"rows":[],"rows":[]})", "duplicate field `rows` at line 1 column 69"},
      {R"({"command":)" + c + R"(,"command":)" + c + R"(,"rows":[]})", "duplicate field `command` at line 1 column 62"},
      {R"("op")", R"(invalid type: string "op", expected struct LogOp at line 1 column 4)"},
      {R"({"command":5,"rows":[]})",
       "invalid type: integer `5`, expected internally tagged enum Command at line 1 column 12"},
      {R"({"command":{"name":"red"},"rows":[]})", "missing field `op` at line 1 column 25"},
      {R"({"command":{"op":"deleteTag","op":"deleteTag","id":"t"},"rows":[]})", "duplicate field `op` at line 1 column 33"},
      // A payload fault is found when the log line is read, not later.
      {R"({"command":{"op":"createTag","id":"T1"},"rows":[]})", "missing field `name` at line 1 column 39"},
      // A fault in a row change is the whole operation's, placed where the reader stood.
      {R"({"command":)" + c + R"(,"rows":[{"table":"tag","op":"put"}]})", "missing field `id` at line 1 column 87"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(log_op_from_text(text)), want) << text;
}

TEST(ModelLogRow, WritesTheFourteenKeysInColumnOrder) {
  LogRow row;
  row.seq = 42;
  row.id = "L1";
  row.group_id = "G1";
  row.hlc = "001700000000000:00000001:D1";
  row.actor_kind = schema::ActorKind::Twk;
  row.actor_name = "twk";
  row.device_id = "D1";
  row.entry_id = "E1";
  row.op = *log_op_from_text(log_op_text());
  row.at = 1700000000000;
  // Nothing optional is set yet, so origin, collectionId and reason must appear as null and the
  // empty inverse as `[]`; no key is left out.
  const std::string without_reason = log_row_to_json(row);
  EXPECT_EQ(without_reason, R"({"seq":42,"id":"L1","groupId":"G1","hlc":"001700000000000:00000001:D1",)"
                            R"("actorKind":"twk","actorName":"twk","deviceId":"D1","origin":null,"entryId":"E1",)"
                            R"("collectionId":null,"reason":null,"op":)" +
                                log_op_text() + R"(,"inverse":[],"at":1700000000000})");

  Reason reason;
  reason.note = "from the terminal";
  row.reason = reason;
  row.origin = "sync";
  // A deletion still carries the full row as it stood, under "op":"delete".
  row.inverse = {delete_tag_change(TagRow{"T1", "red", std::nullopt, "h", 1, 1, std::nullopt})};
  const std::string with_reason = log_row_to_json(row);
  EXPECT_NE(with_reason.find(R"("origin":"sync")"), std::string::npos);
  EXPECT_NE(with_reason.find(R"("reason":)" + reason_to_json(reason) + R"(,"op":)"), std::string::npos);
  EXPECT_NE(with_reason.find(R"("inverse":[{"table":"tag","op":"delete","id":"T1","row":{"id":"T1",)"),
            std::string::npos);

  // The list form is the single-row texts joined by commas inside brackets, with nothing else
  // added.
  std::string list;
  write_log_rows_json(list, {row, row});
  EXPECT_EQ(list, "[" + with_reason + "," + with_reason + "]");
}

}  // namespace
}  // namespace tw::core
