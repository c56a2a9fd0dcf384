/*
 * Checks the JSON object and the text lines of one bare and one full error, then the way a plain
 * text travels through plain_error and back out of alternate_text.
 */
#include "core/twk/output/error_output.h"

#include <gtest/gtest.h>

#include "core/json/write.h"

namespace tw::cli {
namespace {

TEST(ErrorOutput, JsonAndTextForms) {
  EngineError plain = EngineError::make(ErrorCode::NotFound, "No entry.", "");
  EXPECT_EQ(json::to_text(error_json(plain)), R"({"error":{"code":"notFound","fix":"","message":"No entry."}})");
  EXPECT_EQ(error_text_lines(plain), "Error: No entry.\n");

  // All optional parts are set at once; the approval ask must show in neither form.
  EngineError full = EngineError::make(ErrorCode::NotAllowed, "Refused.", "Ask the person.");
  full.command_index = 2;
  full = std::move(full).with_permission(PermissionAsk{"p1", "Label", "Place", "tarnwick://settings/p1"});
  full = std::move(full).with_approval(ApprovalAsk{});
  EXPECT_EQ(answer_text(error_json(full)),
            "{\n  \"error\": {\n    \"code\": \"notAllowed\",\n    \"command_index\": 2,\n    \"fix\": \"Ask the "
            "person.\",\n    \"message\": \"Refused.\",\n    \"permission\": {\n      \"id\": \"p1\",\n      "
            "\"label\": \"Label\",\n      \"link\": \"tarnwick://settings/p1\",\n      \"place\": \"Place\"\n    }\n  "
            "}\n}");
  EXPECT_EQ(error_text_lines(full), "Error: Refused.\nFix: Ask the person.\nOpen the permission: tarnwick://settings/p1\n");
  // The first line is written even for an empty message, while an empty fix gives no line at all.
  EXPECT_EQ(error_text_lines(EngineError::make(ErrorCode::Invalid, "", "")), "Error: \n");

  const EngineError from_text = plain_error("There is no account.");
  EXPECT_EQ(from_text.code, ErrorCode::Invalid);
  EXPECT_EQ(from_text.fix, "");
  EXPECT_EQ(alternate_text(from_text), "There is no account.");
  // A code other than invalid is enough to get the long form, with the code's name in front and
  // the fix at the end.
  EXPECT_EQ(alternate_text(EngineError::make(ErrorCode::Refused, "The cloud's address is not https.", "Unset TW_SYNC_URL.")),
            "refused: The cloud's address is not https. Fix: Unset TW_SYNC_URL.");
}

}  // namespace
}  // namespace tw::cli
