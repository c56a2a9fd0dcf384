#include "core/tarnwick-core/attachments/add_attachment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/tarnwick-core/engine.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

class AddAttachmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = Engine::open_at({dir_ / "data", std::string("dev-files")});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
  }
  Result<AddedAttachment> add(std::string_view name, std::string_view content, const Actor& as) {
    std::vector<uint8_t> b(content.begin(), content.end());
    return host_add_attachment(*engine_, as, name, b, nullptr);
  }
  size_t stored_files() { return tw::testing::count_regular_files(dir_ / "data" / "Attachments"); }
  Actor person() { return Actor::user("dev-files"); }

  tw::testing::TempDir dir_;
  std::optional<Engine> engine_;
};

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
  EXPECT_EQ(attachment_display_name(" \x01\x7f ", "bin"), "file.bin");
  EXPECT_EQ(attachment_display_name("dir/\xC2\x85tab\tname.png", "png"), "tabname.png");
  EXPECT_EQ(attachment_display_name(std::string(300, 'a'), "bin"), std::string(200, 'a'));

  const fs::path app = dir_ / "app";
  fs::create_directories(app / "Attachments" / "2026-10");
  std::ofstream(app / "Attachments" / "2026-10" / "a.jpg") << "x";
  std::ofstream(dir_ / "secret.txt") << "x";
  fs::create_symlink(dir_ / "secret.txt", app / "Attachments" / "2026-10" / "out.jpg");
  EXPECT_TRUE(resolve_attachment_file(app, "2026-10/a.jpg"));
  EXPECT_TRUE(resolve_attachment_file(app, "Attachments\\2026-10\\a.jpg"));
  for (std::string_view bad : {"../secret.txt", "C:/x.jpg", "2026-10:a.jpg", "/2026-10/a.jpg", "2026-10/out.jpg",
                               "2026-10/missing.jpg", "", "Attachments/"}) {
    EXPECT_FALSE(resolve_attachment_file(app, bad)) << bad;
  }
}

}  // namespace
}  // namespace tw::core
