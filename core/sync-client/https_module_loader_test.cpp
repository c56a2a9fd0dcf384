// The HTTPS module is found beside the program, refused with a text that says what to mend when
// it is missing or foreign, and loaded only when a request is sent.
#include "core/sync-client/https_module_loader.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "core/platform/file_lock.h"
#include "core/sync-client/transfer.h"
#include "core/testing/child_process.h"
#include "core/testing/fake_cloud/https_front.h"
#include "core/testing/temp_dir.h"

namespace tw::sync_client {
namespace {

bool process_maps(std::string_view file_part) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str().find(file_part) != std::string::npos;
}

TEST(HttpsModuleLoader, RefusesWhatIsNotThisBuildsModuleSayingWhatToMend) {
  testing::TempDir dir;
  const std::filesystem::path garbage = dir.path() / "twk-https.so";
  std::ofstream(garbage) << "not a shared object";
  struct Case {
    std::filesystem::path path;
    std::string_view why;
  };
  const Case cases[] = {
      {dir.path() / "absent" / "twk-https.so", "No such file"},
      {garbage, "file too short"},
      // A real shared object beside the program, without the module's entry point.
      {platform::executable_dir() / "vec0.so", "it has no entry point twk_https_module_v1"},
  };
  for (const Case& c : cases) {
    auto loaded = load_https_module(c.path);
    ASSERT_FALSE(loaded) << c.path;
    EXPECT_NE(loaded.error().find("the HTTPS module " + c.path.string() + " could not be loaded ("), std::string::npos)
        << loaded.error();
    EXPECT_NE(loaded.error().find(c.why), std::string::npos) << loaded.error();
    EXPECT_TRUE(loaded.error().ends_with("; reinstall twk: twk-https.so must stay beside the program")) << loaded.error();
  }
}

TEST(HttpsModuleLoader, FindsTheModuleBesideTheProgram) {
  const auto& beside = https_module();
  ASSERT_TRUE(beside) << beside.error();
  auto again = load_https_module(platform::executable_dir() / kHttpsModuleFile);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *beside);
  EXPECT_TRUE(process_maps("/twk-https.so"));
  // A connection opens and closes without a request.
  void* connection = (*beside)->open_connection();
  EXPECT_NE(connection, nullptr);
  (*beside)->close_connection(connection);
  (*beside)->close_connection(nullptr);
}

// Runs inside a child process, where nothing loaded the module before.
TEST(HttpsModuleChild, MapsTheClientLibraryOnlyAtTheFirstRequest) {
  const char* done_file = std::getenv("TWK_TEST_HTTPS_DONE");
  if (done_file == nullptr) GTEST_SKIP() << "only runs as the child of the first-request test";
  ASSERT_FALSE(process_maps("/twk-https.so"));
  ASSERT_FALSE(process_maps("libcurl"));

  testing::TempDir dir;
  auto ca = testing::make_test_ca(dir.path());
  ASSERT_TRUE(ca) << ca.error();
  auto front = testing::HttpsFront::start(*ca, [](const testing::HttpRequest&) {
    testing::HttpResponse out;
    out.body = R"({"ok":true})";
    return out;
  });
  ASSERT_TRUE(front) << front.error();
  Transfer transfer(TransferOptions{"twk/test", ca->ca_file.string()});
  EXPECT_FALSE(process_maps("/twk-https.so")) << "making a transport loaded the module";
  EXPECT_FALSE(process_maps("libcurl"));

  PreparedRequest request;
  request.method = HttpMethod::Get;
  request.url = "https://127.0.0.1:" + std::to_string((*front)->port()) + "/api/sync/v1/status";
  auto answer = transfer.perform(request, 10'000, 1 << 20);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"ok":true})");
  EXPECT_TRUE(process_maps("/twk-https.so"));
  EXPECT_TRUE(process_maps("libcurl"));
  if (!::testing::Test::HasFailure()) std::ofstream(done_file) << "done";
}

TEST(HttpsModuleLoader, AProcessMapsTheClientLibraryOnlyAtItsFirstRequest) {
  testing::TempDir dir;
  const std::filesystem::path done = dir.path() / "done";
  const pid_t pid = testing::spawn_test_child("twk_sync_client_tests", "HttpsModuleChild.*",
                                              "TWK_TEST_HTTPS_DONE=" + done.string());
  ASSERT_GT(pid, 0);
  const int status = testing::wait_for_child(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(std::filesystem::exists(done)) << "the child did not reach its end";
}

}  // namespace
}  // namespace tw::sync_client
