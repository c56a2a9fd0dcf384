#include "core/platform/secret_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/environment.h"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kService = "Tarnwick v2";

// A fresh folder for one test, the store's folder two levels below it.
class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "twk-secrets-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
  }
  ~Sandbox() {
    std::error_code ec;
    fs::permissions(folder(), fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const fs::path& dir() const { return dir_; }
  fs::path folder() const { return dir_ / "tarnwick" / "credentials"; }
  fs::path service_file() const { return folder() / "Tarnwick%20v2.secrets"; }
  SecretStore store() const { return SecretStore(folder()); }

 private:
  fs::path dir_;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

SecretRead has(std::string value) { return std::optional<std::string>(std::move(value)); }
SecretRead missing() { return std::optional<std::string>(); }

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(SecretStore, MissingIsNotAnErrorAndWrittenItemsReadBack) {
  Sandbox box;
  SecretStore s = box.store();
  // No folder, then a folder without the service's file, then a file without the item.
  EXPECT_EQ(s.read(kService, "a"), missing());
  ASSERT_TRUE(s.write("other service", "x", "1"));
  EXPECT_EQ(s.read(kService, "a"), missing());
  ASSERT_TRUE(s.write(kService, "a", "first"));
  EXPECT_EQ(s.read(kService, "b"), missing());

  ASSERT_TRUE(s.write(kService, "a", "second"));
  EXPECT_EQ(s.read(kService, "a"), has("second"));
  EXPECT_EQ(s.read("other service", "x"), has("1"));
  // Another store value on the same folder sees the same items: they live in the files.
  EXPECT_EQ(box.store().read(kService, "a"), has("second"));

  ASSERT_TRUE(s.remove(kService, "a"));
  ASSERT_TRUE(s.remove(kService, "a")) << "removing a missing item is no error";
  EXPECT_EQ(s.read(kService, "a"), missing());
}

TEST(SecretStore, AnyBytesInNamesAndValuesRoundTrip) {
  Sandbox box;
  SecretStore s = box.store();
  const std::vector<std::pair<std::string, std::string>> items = {
      {"locked-key:0190c1b2-0000-7000-8000-000000000000|com.tarnwick.app|0123456789abcdef", "ab"},
      {"with space and\nline feed", "value with space\nand line feed"},
      {"percent %41 and |:@", "%zz %"},
      {std::string("nul\0byte", 8), std::string("\0\xff\x80", 3)},
      {"caf\xc3\xa9", ""},
  };
  for (const auto& [name, value] : items) ASSERT_TRUE(s.write(kService, name, value)) << name;
  for (const auto& [name, value] : items) EXPECT_EQ(s.read(kService, name), has(value)) << name;
  auto names = s.items(kService);
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), items.size());
  EXPECT_TRUE(std::is_sorted(names->begin(), names->end()));

  // A service name never leaves the folder.
  ASSERT_TRUE(s.write("../../escape", "k", "v"));
  EXPECT_FALSE(fs::exists(box.dir() / "escape.secrets"));
  EXPECT_EQ(s.read("../../escape", "k"), has("v"));
}

TEST(SecretStore, FolderAndFilesArePrivate) {
  Sandbox box;
  fs::create_directories(box.folder().parent_path());
  ASSERT_EQ(::mkdir(box.folder().c_str(), 0755), 0);
  SecretStore s = box.store();
  ASSERT_TRUE(s.write(kService, "a", "secret"));
  EXPECT_EQ(mode_of(box.folder()), 0700u) << "an own folder open to others is tightened";
  EXPECT_EQ(mode_of(box.service_file()), 0600u);
  for (const auto& e : fs::directory_iterator(box.folder())) {
    EXPECT_EQ(e.path().extension() == ".tmp", false) << "no temporary file is left: " << e.path();
  }

  // Files or folders that other users could change are not trusted.
  ASSERT_EQ(::chmod(box.service_file().c_str(), 0666), 0);
  auto r = s.read(kService, "a");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("is not a private file of this user"), std::string::npos) << r.error();
  ASSERT_EQ(::chmod(box.service_file().c_str(), 0600), 0);
  ASSERT_EQ(::chmod(box.folder().c_str(), 0777), 0);
  r = s.read(kService, "a");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("is not a private folder of this user"), std::string::npos) << r.error();
}

TEST(SecretStore, UnreadableOrDamagedFilesAreErrorsAndAreNotOverwritten) {
  Sandbox box;
  SecretStore s = box.store();
  ASSERT_TRUE(s.write(kService, "a", "s3cr3t-value"));

  struct Case {
    const char* what;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"no header", "a s3cr3t-value\n"},
      {"cut-off last line", "tarnwick secrets 1\na s3cr3t-value"},
      {"bad escape", "tarnwick secrets 1\na %4\n"},
      {"no separator", "tarnwick secrets 1\ns3cr3t-value\n"},
      {"repeated item", "tarnwick secrets 1\na x\na s3cr3t-value\n"},
      {"empty file", ""},
  };
  for (const Case& c : cases) {
    {
      std::ofstream out(box.service_file(), std::ios::binary | std::ios::trunc);
      out << c.content;
    }
    auto r = s.read(kService, "a");
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find("is damaged"), std::string::npos) << c.what << ": " << r.error();
    EXPECT_EQ(r.error().find("s3cr3t"), std::string::npos) << "an error never shows a stored value";
    auto w = s.write(kService, "b", "other");
    EXPECT_FALSE(w) << c.what << ": a damaged file is not written over";
    EXPECT_EQ(read_all(box.service_file()), c.content) << c.what;
  }

  fs::remove(box.service_file());
  fs::create_directory(box.service_file());
  auto r = s.read(kService, "a");
  ASSERT_FALSE(r) << "a folder in the file's place is a failure, not a missing item";
  EXPECT_NE(r.error().find(box.service_file().string()), std::string::npos) << r.error();
}

TEST(SecretStore, InjectedFaultsShowThroughTheInterface) {
  Sandbox box;
  SecretStore s = box.store();
  ASSERT_TRUE(s.write(kService, "a", "A"));
  ASSERT_TRUE(s.write(kService, "b", "B"));

  s.inject({SecretFault::Kind::ReadFails, "a", "the store is locked"});
  EXPECT_EQ(s.read(kService, "a"), (SecretRead(std::unexpected(std::string("the store is locked")))));
  EXPECT_EQ(s.read(kService, "b"), has("B")) << "a fault for one item leaves the others";
  s.clear_faults();

  s.inject({SecretFault::Kind::WriteFails, "", "access denied"});
  EXPECT_EQ(s.write(kService, "a", "new"), (SecretDone(std::unexpected(std::string("access denied")))));
  s.clear_faults();
  EXPECT_EQ(s.read(kService, "a"), has("A"));

  s.inject({SecretFault::Kind::WriteLost, "c", ""});
  EXPECT_TRUE(s.write(kService, "c", "C"));
  EXPECT_EQ(s.read(kService, "c"), missing()) << "the write claimed success, kept nothing";
  s.clear_faults();

  s.inject({SecretFault::Kind::WriteAltered, "", "garbled"});
  EXPECT_TRUE(s.write(kService, "a", "AA"));
  s.clear_faults();
  EXPECT_EQ(s.read(kService, "a"), has("garbled"));
}

TEST(SecretStore, ConcurrentWritersLoseNoItem) {
  Sandbox box;
  constexpr int kThreads = 6, kEach = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&box, t] {
      SecretStore s = box.store();
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(s.write(kService, name, name + "-value"));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto names = box.store().items(kService);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), size_t{kThreads * kEach});
}

TEST(SecretStore, PerUserFolderFollowsXdgDataHomeThenHome) {
  Sandbox box;
  struct Case {
    std::optional<std::string> xdg, home;
    fs::path want;
  };
  const std::vector<Case> cases = {
      {"/x/data", "/home/me", "/x/data/tarnwick/credentials"},
      {"relative/data", "/home/me", "/home/me/.local/share/tarnwick/credentials"},
      {"", "/home/me", "/home/me/.local/share/tarnwick/credentials"},
      {std::nullopt, "/home/me", "/home/me/.local/share/tarnwick/credentials"},
  };
  for (const Case& c : cases) {
    ScopedEnvVar xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnvVar home("HOME", c.home);
    EXPECT_EQ(SecretStore::for_current_user().folder(), c.want) << c.xdg.value_or("<unset>");
  }
}

}  // namespace
}  // namespace tw::platform
