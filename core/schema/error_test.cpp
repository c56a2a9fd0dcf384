/*
 * Pins the exact text of EngineError and the way its parts combine: code strings, filled message
 * and fix templates, the one-line text() form, the debug() dump and equality between copies.
 * Errors start from make or not_found, and with_approval and with_permission then add attachments
 * in a chain. Wording is compared as whole strings, so rewording a template means changing the
 * expected text here too.
 */
#include "core/schema/error.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(EngineErrorTest, CodeTextsAreTheCamelCaseNames) {
  const std::pair<ErrorCode, std::string_view> cases[] = {
      {ErrorCode::NotFound, "notFound"},       {ErrorCode::Invalid, "invalid"},
      {ErrorCode::RuleBroken, "ruleBroken"},   {ErrorCode::AlreadyExists, "alreadyExists"},
      {ErrorCode::InTrash, "inTrash"},         {ErrorCode::Refused, "refused"},
      {ErrorCode::NeedsApproval, "needsApproval"}, {ErrorCode::NotAllowed, "notAllowed"},
      {ErrorCode::VersionMismatch, "versionMismatch"}, {ErrorCode::Storage, "storage"},
      {ErrorCode::Internal, "internal"},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(error_code_text(code), text);
  }
  // The debug name keeps the enumerator's capital first letter, where the code text of the same
  // value is needsApproval.
  EXPECT_EQ(error_code_debug_name(ErrorCode::NeedsApproval), "NeedsApproval");
}

TEST(EngineErrorTest, NotFoundFillsBothTemplates) {
  EngineError e = EngineError::not_found("entry", "42");
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No entry with id 42.");
  EXPECT_EQ(e.fix, "Use an id from a list or search result; check the entry is not purged.");
  EXPECT_EQ(e.text(),
            "notFound: No entry with id 42. Fix: Use an id from a list or search result; check the entry is not "
            "purged.");
}

TEST(EngineErrorTest, NotFoundInsertsEmptyTextsUnchanged) {
  EngineError e = EngineError::not_found("", "");
  // Both spaces around the empty kind stay, so two stand in a row; nothing is trimmed or replaced
  // by a default.
  EXPECT_EQ(e.message, "No  with id .");
  EXPECT_EQ(e.fix, "Use an id from a list or search result; check the  is not purged.");
}

TEST(EngineErrorTest, NotFoundCapsAndEscapesAHostileId) {
  const std::string huge(1 << 20, 'z');
  EngineError big = EngineError::not_found("entry", huge);
  // Of the 1,048,576 characters 100 are kept, followed by one ellipsis; the full stop after it
  // belongs to the template.
  EXPECT_EQ(big.message, "No entry with id " + std::string(100, 'z') + "\u2026.");

  // The explicit length 8 is needed because the text holds a NUL byte, at which a conversion from
  // the bare literal would stop.
  EngineError control = EngineError::not_found("tag", std::string("t\0\x1b[2J\n1", 8));
  EXPECT_EQ(control.message, "No tag with id t\\0\\u{1b}[2J\\n1.");
}

TEST(EngineErrorTest, AttachingReplacesTheEarlierAsk) {
  ApprovalAsk first;
  first.program = "one";
  ApprovalAsk second;
  second.program = "two";
  second.mode = schema::AiMode::AskFirst;
  EngineError e = EngineError::make(ErrorCode::NeedsApproval, "m", "f").with_approval(first).with_approval(second);
  ASSERT_TRUE(e.approval);
  EXPECT_EQ(e.approval->program, "two");

  EngineError p = EngineError::make(ErrorCode::Refused, "m", "f")
                      .with_permission({"a", "A", "Settings", "x"})
                      .with_permission({"b", "B", "Settings", "y"});
  ASSERT_TRUE(p.permission);
  EXPECT_EQ(p.permission->id, "b");
}

TEST(EngineErrorTest, TextNeverShowsTheAttachments) {
  EngineError e = EngineError::make(ErrorCode::NeedsApproval, "Ask first.", "Answer it.")
                      .with_approval(ApprovalAsk{})
                      .with_permission(PermissionAsk{});
  // With the index set as well, each optional part is present and text() still yields only code,
  // message and fix.
  e.command_index = 3;
  EXPECT_EQ(e.text(), "needsApproval: Ask first. Fix: Answer it.");
}

TEST(EngineErrorTest, DebugListsFieldsInOrder) {
  EngineError e = EngineError::make(ErrorCode::Storage, "say \"hi\"", "fix");
  e.command_index = 2;
  EXPECT_EQ(e.debug(),
            "EngineError { code: Storage, message: \"say \\\"hi\\\"\", fix: \"fix\", command_index: Some(2), "
            "approval: None, permission: None }");
  // The error is moved into the call, so e is not read again. The four values fill id, label,
  // place and link in that order.
  EngineError with = std::move(e).with_permission({"i", "l", "p", "k"});
  EXPECT_NE(with.debug().find("permission: Some(PermissionAsk { id: \"i\", label: \"l\", place: \"p\", link: \"k\" })"),
            std::string::npos);
}

TEST(EngineErrorTest, CopiesAreDeepAndEqual) {
  ApprovalAsk ask;
  ask.target = "t";
  EngineError a = EngineError::make(ErrorCode::NeedsApproval, "m", "f").with_approval(ask);
  EngineError b = a;
  EXPECT_EQ(a, b);
  // Equality would also hold if both errors shared one attachment, so the addresses are compared
  // too.
  EXPECT_NE(&*a.approval, &*b.approval);
}

}  // namespace
}  // namespace tw
