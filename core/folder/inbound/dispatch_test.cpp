/*
 * Hands paths to the dispatcher over a folder the app has just written, and checks both the
 * outcome it returns and the traces left in the worker. The fixture's write gives the files their
 * manifest records, which the digest comparison needs. The tests cover the three ways a path can
 * go: same bytes, routing by place and name, and a real edit that reaches the data.
 */
#include "core/folder/inbound/dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/outbound/write_pass_test_support.h"

namespace tw::folder {
namespace {

using namespace test_support;

constexpr int64_t kDispatchNow = 1'800'000'000'000;
constexpr std::string_view kDispatchDunePath = "Collections/Books/Dune.md";
constexpr std::string_view kDispatchSettingText = "{\"version\": 1, \"n\": 5}\n";

class DispatchTest : public WritePassAccount {
 protected:
  void SetUp() override {
    WritePassAccount::SetUp();
    write_folder(worker_, kDispatchNow);
  }

  // A missing entry or document gives an empty string, so the test fails on a readable comparison.
  std::string dune_document() const {
    const auto entry = worker_.model.documents.find(std::string(kPassDune));
    if (entry == worker_.model.documents.end()) return {};
    const auto document = entry->second.find(std::string(kPassNotes));
    return document == entry->second.end() ? std::string() : document->second.markdown;
  }
};

TEST_F(DispatchTest, ATouchedFileWithTheSameBytesOnlyRefreshesItsStamp) {
  const std::filesystem::path dune = visible_ / kDispatchDunePath;
  // A copy, not a reference, because the dispatch changes this record.
  const FileRec before = *folder_index_record(worker_.manifest, kDispatchDunePath);
  // Moves the file's time back by one hour without touching its bytes, which is the 3'600'000 ms
  // expected below.
  std::filesystem::last_write_time(dune, std::filesystem::last_write_time(dune) - std::chrono::hours(1));
  // Cleared so that finding it true afterwards can only come from the dispatch.
  worker_.manifest_changed = false;
  const uint64_t read_before = worker_.files_read;

  EXPECT_EQ(dispatch_changed_path(worker_, kDispatchDunePath, kDispatchNow + 5'000), Dispatched::stamp_refreshed);

  const FileRec& after = *folder_index_record(worker_.manifest, kDispatchDunePath);
  EXPECT_EQ(after.mtime, before.mtime - 3'600'000);
  // Starts from the old record and takes over just the new time, so the comparison fails if any
  // other field moved.
  FileRec expected = before;
  expected.mtime = after.mtime;
  EXPECT_EQ(after, expected);
  EXPECT_TRUE(worker_.manifest_changed);
  // The bytes had to be loaded for the digest, yet `files_read` stays put: a file that matches its
  // record does not add to it.
  EXPECT_EQ(worker_.files_read, read_before);
  EXPECT_TRUE(worker_.problems.by_key.empty());
}

TEST_F(DispatchTest, PathsAreRoutedByTheirPlaceAndKind) {
  const std::filesystem::path outside = dir_ / "Elsewhere";
  // The target of the link is a real entry file, so "Collections/Linked/Dune.md" is dropped for
  // leading outside the folder, not because there is nothing to read.
  put_folder_text(outside / "Dune.md", "---\ntitle: Far\n---\n");
  std::filesystem::create_directory_symlink(outside, visible_ / "Collections/Linked");
  // Ties the path to the chat's id, the id that must turn up on the pending chats at the end.
  folder_index_set(worker_.manifest, "Chats/2026-10/Plans.md",
                   FileRec{.id = std::string(kPassChat), .kind = FileKind::Chat, .sha256 = {}, .mtime = 0, .len = 0, .base = {}});
  struct Case {
    std::string_view path;
    std::string_view text;  // written there first, unless empty
    Dispatched outcome;
  };
  // An empty `text` means that nothing is written first: "Gone.md" has to stay missing, and
  // writing through the link or "../" would change files outside the folder. The broken
  // `_collection.json` still counts as `read`, because the outcome tells where the file went and
  // its reader notes the problem.
  const Case cases[] = {
      {"Collections/Books/Notes/Dune.md", "---\ntitle: Deep\n---\n", Dispatched::dropped},
      {"Collections/x.md", "---\ntitle: Shallow\n---\n", Dispatched::dropped},
      {"Collections/Books/Dune.txt", "plain", Dispatched::dropped},
      {"Collections/Linked/Dune.md", "", Dispatched::dropped},
      {"Collections/Books/Gone.md", "", Dispatched::dropped},
      {"Settings/Design/Ocean.txt", "x", Dispatched::dropped},
      {"Settings/notes.txt", "x", Dispatched::dropped},
      {"Other/x.json", "5", Dispatched::dropped},
      {"../Elsewhere/Dune.md", "", Dispatched::dropped},
      {"Chats/2026-10/Plans.md", "# My own chat\n", Dispatched::rewrite_asked},
      {"Collections/Books/_schema.md", "# Mine\n", Dispatched::rewrite_asked},
      {"Collections/Books/_collection.json", "{", Dispatched::read},
      {"Settings/x.json", kDispatchSettingText, Dispatched::read},
      // A file named just ".md" is an entry file with an empty stem.
      {"Collections/Books/.md", "---\ntitle: Nameless\n---\n", Dispatched::read},
      {"Settings/Design/Ocean.css", "p{}\n", Dispatched::read},
  };
  for (const Case& c : cases) {
    if (!c.text.empty()) put_folder_text(visible_ / c.path, c.text);
    EXPECT_EQ(dispatch_changed_path(worker_, c.path, kDispatchNow + 5'000), c.outcome) << c.path;
  }
  // The outcome alone does not show that the right item was reached, so these checks look at the
  // effects: the chat and the collection wait to be written again, and the setting "x" is in the
  // model.
  EXPECT_TRUE(worker_.pending.chats.contains(std::string(kPassChat)));
  EXPECT_TRUE(worker_.pending.collections.contains(std::string(kPassBooks)));
  EXPECT_TRUE(worker_.model.settings.contains("x"));
  EXPECT_NE(find_problem(worker_.problems, "file:Collections/Books/_collection.json"), nullptr);
  // A markup or style file without its design's JSON file is the reader's problem to note.
  EXPECT_NE(find_problem(worker_.problems, "file:Settings/Design/Ocean.css"), nullptr);
}

TEST_F(DispatchTest, AnEditedEntryFileReachesTheDataAsTheFolder) {
  const std::string edited = file_text(kDispatchDunePath);
  const size_t spice = edited.find("Spice.");
  // Stops here if the word is missing: `npos + 6` would wrap round to a small offset and build a
  // wrong file.
  ASSERT_NE(spice, std::string::npos);
  // "Spice." is six characters long, so the rest of the file is taken from `spice + 6`. Everything
  // around the word stays as the app wrote it, which leaves this one change to be found.
  put_folder_text(visible_ / kDispatchDunePath, edited.substr(0, spice) + "Spice and sand." + edited.substr(spice + 6));
  EXPECT_EQ(dispatch_changed_path(worker_, kDispatchDunePath, kDispatchNow + 5'000), Dispatched::read);
  // The exact match shows that only the document's own text arrives, without the lines the file
  // carries around it.
  EXPECT_EQ(dune_document(), "Spice and sand.");
  EXPECT_TRUE(worker_.problems.by_key.empty());
}

}  // namespace
}  // namespace tw::folder
