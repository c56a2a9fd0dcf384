/*
 * Runs host_add_attachment against a real engine in temporary folders, and checks both what a call
 * returns and which files are left below Attachments. The cases cover reuse of identical bytes,
 * refusals, commands applied along with the record, and failures on the way. The functions for
 * names, stored paths and month folders are also tested directly. Looking at files as well as rows
 * shows whether a refused or failed add cleaned up after itself.
 */
#include "core/tarnwick-core/attachments/add_attachment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>

#include "core/platform/environment.h"
#include "core/tarnwick-core/cases/entry_create_defaults.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

// dir_ is declared before engine_ and so is destroyed after it: the engine is gone before the
// folder it works in.
class AddAttachmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = Engine::open_at({dir_ / "data", std::string("dev-files")});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
  }
  // A null then means no further commands, so outcome is set only when a new record was written.
  Result<AddedAttachment> add(std::string_view name, std::string_view content, const Actor& as) {
    std::vector<uint8_t> b(content.begin(), content.end());
    return host_add_attachment(*engine_, as, name, b, nullptr);
  }
  size_t stored_files() { return tw::testing::count_regular_files(dir_ / "data" / "Attachments"); }
  Actor person() { return Actor::user("dev-files"); }

  tw::testing::TempDir dir_;
  std::optional<Engine> engine_;
};

// The second add, under other.txt, returns the first row without an outcome. Once the file is
// deleted the record stays, but resolve_attachment_file finds nothing and a new copy is stored;
// the count is 1 again because the old file is gone.
TEST_F(AddAttachmentTest, TheSameBytesAreStoredOnceForThePerson) {
  auto first = add("C:\\Users\\me\\Pictures\\notes.txt", "hello", person());
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->row.name, "notes.txt");
  EXPECT_EQ(first->row.mime, "text/plain");
  EXPECT_TRUE(first->outcome);
  EXPECT_TRUE(first->row.path.ends_with(first->row.id + ".txt")) << first->row.path;
  EXPECT_FALSE(first->row.path.starts_with("Attachments"));
  EXPECT_TRUE(resolve_attachment_file(dir_ / "data", first->row.path));

  auto second = add("other.txt", "hello", person());
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->row.id, first->row.id);
  EXPECT_FALSE(second->outcome);
  EXPECT_EQ(stored_files(), 1u);

  // A record whose file is gone is never reused.
  fs::remove(*resolve_attachment_file(dir_ / "data", first->row.path));
  auto third = add("other.txt", "hello", person());
  ASSERT_TRUE(third);
  EXPECT_NE(third->row.id, first->row.id);
  EXPECT_EQ(stored_files(), 1u);
}

// The AI may not see the person's copy, so the reuse search gives nothing and the bytes are first
// stored under a new id. The batch is then refused and that file must go again: one stored file
// remains, the person's.
TEST_F(AddAttachmentTest, AnAiNeverGetsASecondCopyOfBytesItCannotSee) {
  ASSERT_TRUE(add("a.txt", "secret", person()));
  const Actor ai = Actor::make(schema::ActorKind::Twk, "twk", "dev-files");
  auto refused = add("b.txt", "secret", ai);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "That file is already recorded.");
  EXPECT_EQ(stored_files(), 1u);
  // No temporary file is left either.
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "data" / "Attachments")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

TEST_F(AddAttachmentTest, NamesAndPaths) {
  EXPECT_EQ(attachment_display_name("", "pdf"), "file.pdf");
  // Both control characters are dropped and the spaces trimmed, so nothing is left and the
  // fallback name is used.
  EXPECT_EQ(attachment_display_name(" \x01\x7f ", "bin"), "file.bin");
  // The bytes C2 85 are the control character U+0085 and the tab is 9; with both dropped, tab and
  // name.png join to tabname.png.
  EXPECT_EQ(attachment_display_name("dir/\xC2\x85tab\tname.png", "png"), "tabname.png");
  EXPECT_EQ(attachment_display_name(std::string(300, 'a'), "bin"), std::string(200, 'a'));

  const fs::path app = dir_ / "app";
  fs::create_directories(app / "Attachments" / "2026-10");
  std::ofstream(app / "Attachments" / "2026-10" / "a.jpg") << "x";
  std::ofstream(dir_ / "secret.txt") << "x";
  // The link itself lies inside the folder, but its target does not; only the resolved path shows
  // that.
  fs::create_symlink(dir_ / "secret.txt", app / "Attachments" / "2026-10" / "out.jpg");
  EXPECT_TRUE(resolve_attachment_file(app, "2026-10/a.jpg"));
  EXPECT_TRUE(resolve_attachment_file(app, "Attachments\\2026-10\\a.jpg"));
  // Attachments/ is refused because nothing is left once the prefix is removed, and missing.jpg
  // because the file must exist.
  for (std::string_view bad : {"../secret.txt", "C:/x.jpg", "2026-10:a.jpg", "/2026-10/a.jpg", "2026-10/out.jpg",
                               "2026-10/missing.jpg", "", "Attachments/"}) {
    EXPECT_FALSE(resolve_attachment_file(app, bad)) << bad;
  }
}

// Every file kept below the folder, relative to it, and whether any temporary file is left.
std::vector<std::string> attachment_files_below(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), folder).generic_string());
  }
  // Directory order is unspecified, so the list is sorted to be comparable.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Command> attachment_then_commands(std::string_view json) {
  auto c = command_from_text(json);
  EXPECT_TRUE(c) << json << ": " << c.error().text();
  std::vector<Command> out;
  if (c) out.push_back(std::move(*c));
  return out;
}

// At the same moment Tokyo has 08:30 on 1 March and New York 18:30 on 28 February, so the zones
// fall on both sides of the month's end.
TEST(AttachmentMonth, TheLocalDateNamesTheMonthFolder) {
  // 23:30 UTC on 28 February 2026 is already 1 March in zones east of UTC.
  constexpr int64_t kLateFebruaryUtc = 1'772'321'400'000;
  struct Case {
    const char* tz;
    std::string_view month;
  };
  const Case cases[] = {
      {"Europe/Berlin", "2026-03"},  // 00:30 on 1 March
      {"Asia/Tokyo", "2026-03"},
      {"UTC", "2026-02"},
      {"America/New_York", "2026-02"},
  };
  for (const Case& c : cases) {
    // TZ must be set before system_time_zone() is called; the scope ends with each turn of the
    // loop, so no zone carries over to the next.
    platform::ScopedEnvVar tz("TZ", std::string(c.tz));
    EXPECT_EQ(attachment_month(kLateFebruaryUtc, system_time_zone()), c.month) << c.tz;
  }
}

TEST_F(AddAttachmentTest, ThePersonReusesACopyAlsoWhileAnAutomationRuns) {
  auto first = add("a.txt", "same", person());
  ASSERT_TRUE(first) << first.error().text();
  InAutomationScope automation;
  auto second = add("b.txt", "same", person());
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->row.id, first->row.id);
  EXPECT_EQ(stored_files(), 1u);
}

// Empty content has an error of its own in the type check, which runs after the caller is
// resolved. Equal messages for empty and non-empty content show that the refusal comes first and
// gives nothing away.
TEST_F(AddAttachmentTest, ARefusedCallerIsToldSoBeforeAnythingAboutTheFile) {
  const Actor unknown = Actor::make(schema::ActorKind::Mcp, "desk", "dev-files").with_extra("not-a-key");
  std::vector<std::string> messages;
  for (std::string_view content : {std::string_view(""), std::string_view("hello")}) {
    auto r = add("a.txt", content, unknown);
    ASSERT_FALSE(r) << content;
    messages.push_back(r.error().message);
  }
  EXPECT_NE(messages[0], "The file is empty.");
  EXPECT_EQ(messages[0], messages[1]) << "the same refusal whatever the file holds";
  EXPECT_EQ(stored_files(), 0u);
}

// asked records each id handed to describe, which shows that the reuse path passes the existing id
// and not a new one. The second add has an outcome although it stores no file, because its command
// forms a change of its own.
TEST_F(AddAttachmentTest, ThenCommandsRideWithTheNewRecordOrTheReusedOne) {
  std::vector<std::string> asked;
  auto describe = [&](const std::string& id) {
    asked.push_back(id);
    return attachment_then_commands(R"({"op":"updateAttachment","id":")" + id + R"(","description":"shared"})");
  };
  std::vector<uint8_t> hello{'h', 'i'};
  auto first = host_add_attachment(*engine_, person(), "a.txt", hello, describe);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->row.description, "shared") << "the row is read back after the batch";

  // Reused: `then` gets the first record's id and its commands are applied on their own.
  auto second = host_add_attachment(*engine_, person(), "b.txt", hello, describe);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->row.id, first->row.id);
  EXPECT_TRUE(second->outcome);
  EXPECT_EQ(asked, (std::vector<std::string>{first->row.id, first->row.id}));

  // Reused with nothing to apply: no change group at all.
  auto third = host_add_attachment(*engine_, person(), "c.txt", hello,
                                   [](const std::string&) { return std::vector<Command>{}; });
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_EQ(third->row.id, first->row.id);
  EXPECT_FALSE(third->outcome);
  EXPECT_EQ(stored_files(), 1u);
}

// The command names an id that does not exist, so the batch fails after the file has its final
// name. Neither the file nor the record at the head of the batch may remain. Only files are
// listed, so an empty month folder is no failure.
TEST_F(AddAttachmentTest, AFailedBatchLeavesNoStoredFile) {
  std::vector<uint8_t> content{'x'};
  auto r = host_add_attachment(*engine_, person(), "a.txt", content, [](const std::string&) {
    return attachment_then_commands(R"({"op":"updateAttachment","id":"no-such-file","description":"d"})");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(attachment_files_below(dir_ / "data" / "Attachments"), std::vector<std::string>{});
  // The count takes in trashed rows as well, so 0 means that no record was left in either state.
  auto n = engine_->read([](Connection& c) -> Result<int64_t> {
    auto st = prepare_sql(c, "SELECT count(*) FROM attachment");
    if (!st) return fail(map_sqlite_error(std::move(st.error())));
    return mapped(query_row(*st, {}, column<int64_t>(0)));
  });
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 0);
}

TEST_F(AddAttachmentTest, ATrashedRecordIsNeverReused) {
  auto first = add("a.txt", "kept", person());
  ASSERT_TRUE(first) << first.error().text();
  // The row is trashed straight in the database, which leaves the file in place, so only
  // deleted_at can be what rules the record out.
  auto trashed = engine_->write([&](Connection& c) -> Result<bool> {
    if (auto r = c.execute_batch("UPDATE main.attachment SET deleted_at = 5 WHERE id = '" + first->row.id + "'"); !r) {
      return fail(map_sqlite_error(std::move(r.error())));
    }
    return true;
  });
  ASSERT_TRUE(trashed) << trashed.error().text();
  EXPECT_TRUE(resolve_attachment_file(dir_ / "data", first->row.path)) << "its file is still on disk";

  auto again = add("a.txt", "kept", person());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_NE(again->row.id, first->row.id);
  EXPECT_EQ(stored_files(), 2u) << "the person gets a new file and record";

  // By now the bytes have a trashed record and a live one; the AI is turned away and the file
  // count must not change.
  const Actor ai = Actor::make(schema::ActorKind::Twk, "twk", "dev-files");
  const size_t before = stored_files();
  auto refused = add("b.txt", "kept", ai);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "That file is already recorded.");
  EXPECT_EQ(refused.error().fix, "Use the file's own record, or add it from the app.");
  EXPECT_EQ(stored_files(), before);
}

// The engine is opened with separate data and app folders, since with one folder for both a wrong
// base path would not show.
TEST(AddAttachmentFolders, FilesGoToTheAppDataFolderOnly) {
  tw::testing::TempDir dir;
  auto opened = Engine::open_with({dir / "data", std::string("dev-files")}, dir / "app");
  ASSERT_TRUE(opened) << opened.error().text();
  Engine& engine = *opened;
  const std::vector<std::string> data_before = attachment_files_below(dir / "data");
  std::vector<uint8_t> content{'a', 'b'};
  auto first = host_add_attachment(engine, Actor::user("dev-files"), "a.txt", content, nullptr);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(attachment_files_below(dir / "app" / "Attachments"), std::vector<std::string>{first->row.path});
  EXPECT_FALSE(fs::exists(dir / "data" / "Attachments"));

  // A file of the same name under the data folder does not make the record reusable.
  fs::remove(dir / "app" / "Attachments" / first->row.path);
  fs::create_directories((dir / "data" / "Attachments" / first->row.path).parent_path());
  std::ofstream(dir / "data" / "Attachments" / first->row.path) << "ab";
  auto second = host_add_attachment(engine, Actor::user("dev-files"), "a.txt", content, nullptr);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_NE(second->row.id, first->row.id);
  EXPECT_EQ(attachment_files_below(dir / "app" / "Attachments"), std::vector<std::string>{second->row.path});
}

// A regular file takes the place of the Attachments folder, so create_directories fails before any
// byte is written or command applied. The reuse search passes first, as there is no record to
// match.
TEST(AddAttachmentFolders, AFileThatCannotBeSavedIsReportedAndNothingIsRecorded) {
  tw::testing::TempDir dir;
  fs::create_directories(dir / "app");
  std::ofstream(dir / "app" / "Attachments") << "a file where the folder should be";
  auto opened = Engine::open_with({dir / "data", std::string("dev-files")}, dir / "app");
  ASSERT_TRUE(opened) << opened.error().text();
  std::vector<uint8_t> content{'a'};
  auto r = host_add_attachment(*opened, Actor::user("dev-files"), "a.txt", content, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Invalid);
  EXPECT_TRUE(r.error().message.starts_with("The file could not be saved: ")) << r.error().message;
  EXPECT_EQ(r.error().fix, "Check the disk has room, then add it again.");
  auto n = opened->read([](Connection& c) -> Result<int64_t> {
    auto st = prepare_sql(c, "SELECT count(*) FROM attachment");
    if (!st) return fail(map_sqlite_error(std::move(st.error())));
    return mapped(query_row(*st, {}, column<int64_t>(0)));
  });
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 0);
}

}  // namespace
}  // namespace tw::core
