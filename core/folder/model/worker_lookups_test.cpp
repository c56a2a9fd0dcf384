/*
 * Checks the lookups against real files in a temporary directory and against small models and hash
 * sets. The path cases point at a file that does exist, so that a refusal can come only from the
 * path rule and not from a missing file.
 */
#include "core/folder/model/worker_lookups.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/folder/model/folder_model_test_support.h"
#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

using namespace test_support;

TEST(WorkerLookups, NewPendingWorkIsEmpty) {
  const PendingWork p = new_pending_work();
  // Each set is named by hand, so a set added to PendingWork is not checked until it is listed
  // here.
  EXPECT_TRUE(p.entries.empty() && p.collections.empty() && p.settings.empty() && p.chats.empty() &&
              p.sealed_attachments.empty() && p.moved.empty());
  EXPECT_FALSE(p.full_rewrite);
  EXPECT_FALSE(p.line_applied);
}

TEST(WorkerLookups, PausedDeleteSettledTable) {
  tw::testing::TempDir dir;
  std::filesystem::create_directories(dir / "Work");
  // The unnamed stream closes at the end of the statement, so the file is on disk before the cases
  // run.
  std::ofstream(dir / "Work" / "Back.md") << "x";
  const std::string plan = uid(10);
  FolderModel open;
  put_rows(open, collection_row(uid(1)), entry_row(plan, uid(1)));
  FolderModel trashed = open;
  auto e = trashed.entries.at(plan);
  e.deleted_at = 4;
  put_rows(trashed, e);
  // Holds some other entry, which separates not holding this one from holding none.
  FolderModel other;
  put_rows(other, entry_row(uid(11), uid(1)));
  struct Case {
    std::string name;
    const FolderModel* model;
    std::string path;
    bool settled;
  };
  const FolderModel empty;
  // The last two paths lead to the real Back.md, once through the parent directory and once from
  // the root. Both must give false while Plan is still held and live.
  const std::vector<Case> cases = {
      {"the entry still waits", &open, "Work/Plan.md", false},
      {"a file is back at the path", &open, "Work/Back.md", true},
      {"the entry went to the Trash", &trashed, "Work/Plan.md", true},
      {"the model holds no entries", &empty, "Work/Plan.md", true},
      {"the model does not hold the entry", &other, "Work/Plan.md", true},
      {"a path leading out of the folder is never taken", &open, "../" + dir.path().filename().string() + "/Work/Back.md", false},
      {"an absolute path is never taken", &open, (dir / "Work" / "Back.md").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paused_delete_settled(dir.path(), *c.model, plan, c.path), c.settled);
  }
}

TEST(WorkerLookups, AttachmentByHashTable) {
  const IdSet away = {"aa11"};
  // aa11 is in both sets, so the expected true shows that the first set wins.
  const IdSet back = {"bb22", "aa11"};
  struct Case {
    std::string sha256;
    std::optional<AttachmentHashMatch> expected;
  };
  const std::vector<Case> cases = {
      {"aa11", AttachmentHashMatch{uid(30), true}},
      {"AA11", AttachmentHashMatch{uid(30), true}},
      {"BB22", AttachmentHashMatch{uid(30), false}},
      {"cc33", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sha256);
    EXPECT_EQ(attachment_by_hash(away, back, attachment_row(uid(30), c.sha256)), c.expected);
  }
}

TEST(WorkerLookups, ImportRequestFileTable) {
  tw::testing::TempDir dir;
  struct Case {
    std::string name;
    std::optional<std::string> key;
  };
  // An empty key is still a match and differs from nothing. In the last name the byte ff is not
  // valid UTF-8, so the key carries the three-byte replacement character in its place.
  const std::vector<Case> cases = {
      {"import-request-abc.json", "abc"},
      {"import-request-.json", ""},
      {"import-request-abc.JSON", std::nullopt},
      {"import-requestabc.json", std::nullopt},
      {"import-request.json", std::nullopt},
      {"other.json", std::nullopt},
      {"import-request-a\xff.json", "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / c.name;
    std::ofstream(path) << "{}";
    auto found = import_request_file(std::filesystem::directory_entry(path));
    if (c.key) {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->key, *c.key);
      // The path keeps the name as it is on disk, even where the key had a byte replaced, so the
      // file can still be opened by it.
      EXPECT_EQ(found->path, path);
    } else {
      EXPECT_FALSE(found);
    }
  }
}

}  // namespace
}  // namespace tw::folder
