// The HTTPS module is loaded from the bytes the program carries, refused with a text that says
// what to mend when those bytes are not a module, and loaded only when a request is sent.
#include "core/sync-client/https_module_loader.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <vector>

#include "core/platform/file_lock.h"
#include "core/platform/program_module.h"
#include "core/tarnwick-core/storage/zip_module_loader.h"
#include "core/sync-client/cloud_error.h"
#include "core/sync-client/transfer.h"
#include "core/testing/child_process.h"
#include "core/testing/file_bytes.h"
#include "core/testing/fake_cloud/https_front.h"
#include "core/testing/temp_dir.h"

namespace tw::sync_client {
namespace {

std::string process_maps_text() { return testing::read_file("/proc/self/maps"); }

bool process_maps(std::string_view file_part) { return process_maps_text().find(file_part) != std::string::npos; }

// The lines of the process's maps that name `name`, whatever folder or memory file they are in.
std::vector<std::string> maps_lines_naming(std::string_view name) {
  std::vector<std::string> lines;
  std::istringstream in(process_maps_text());
  for (std::string line; std::getline(in, line);) {
    if (line.find(name) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

std::vector<unsigned char> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A real shared object that is not the module: the vector extension beside the test program.
std::vector<unsigned char> another_shared_object() {
  std::ifstream vec0(platform::executable_dir() / "vec0.so", std::ios::binary);
  return {std::istreambuf_iterator<char>(vec0), {}};
}

TEST(HttpsModuleLoader, RefusesBytesThatAreNotTheModuleSayingWhatToMend) {
  const std::vector<unsigned char> other_library = another_shared_object();
  ASSERT_GT(other_library.size(), 1000u);
  struct Case {
    std::vector<unsigned char> bytes;
    std::string_view why;
  };
  const Case cases[] = {
      {{}, "the program holds no bytes of it"},
      {bytes_of("not a shared object"), "file too short"},
      {bytes_of(std::string(200, 'x')), "invalid ELF header"},
      // A real shared object, without the module's entry point.
      {other_library, "it has no entry point twk_https_module_v3"},
  };
  const std::size_t descriptors = open_descriptors();
  for (const Case& c : cases) {
    auto loaded = load_https_module(c.bytes);
    ASSERT_FALSE(loaded) << c.why;
    EXPECT_EQ(loaded.error().cause, TransferFailure::Cause::ModuleMissing);
    // The reason on its own is what the person is shown; the text wraps it.
    EXPECT_NE(loaded.error().module_fault.find(c.why), std::string::npos) << loaded.error().module_fault;
    EXPECT_EQ(loaded.error().text, std::string(kHttpsModuleRefusedStart) + loaded.error().module_fault +
                                       std::string(kHttpsModuleRefusedEnd));
    EXPECT_TRUE(loaded.error().text.starts_with("the HTTPS module could not be loaded (")) << loaded.error().text;
    EXPECT_NE(loaded.error().text.find(c.why), std::string::npos) << loaded.error().text;
    EXPECT_TRUE(loaded.error().text.ends_with("); twk is damaged: reinstall it")) << loaded.error().text;
  }
  EXPECT_EQ(open_descriptors(), descriptors) << "a refused load left its memory file open";
}

// A module that cannot be loaded is a broken install: the person is told that and how to mend
// it, never that the network is down (which waiting would mend).
TEST(HttpsModuleLoader, AModuleThatCannotLoadIsToldAsADamagedInstallNotAsOffline) {
  const std::vector<unsigned char> other_library = another_shared_object();
  ASSERT_GT(other_library.size(), 1000u);
  struct Case {
    std::vector<unsigned char> bytes;
    std::string_view why;
  };
  const Case cases[] = {
      {bytes_of(std::string(200, 'x')), "invalid ELF header"},
      {other_library, "it has no entry point twk_https_module_v3"},
  };
  for (const Case& c : cases) {
    auto loaded = load_https_module(c.bytes);
    ASSERT_FALSE(loaded) << c.why;
    const CloudError seen = cloud_error_from_call(CallError::failed(loaded.error()));
    EXPECT_EQ(seen.kind, CloudError::Kind::Damaged) << c.why;
    EXPECT_NE(seen.text.find(c.why), std::string::npos) << seen.text;
    const EngineError told = engine_error_from_cloud(seen);
    EXPECT_TRUE(told.message.starts_with("twk could not load its HTTPS module (")) << told.message;
    EXPECT_NE(told.message.find(c.why), std::string::npos) << told.message;
    EXPECT_EQ(told.fix, "twk is damaged: reinstall it.");
    EXPECT_EQ(told.message.find("No connection"), std::string::npos) << told.message;
  }
  // Only the loader's own text counts: a transport detail that merely mentions the module is
  // still the network's.
  EXPECT_EQ(cloud_error_from_call(CallError::failed("no connection")).kind, CloudError::Kind::Offline);
  EXPECT_EQ(cloud_error_from_call(CallError::failed("the HTTPS module could not be loaded (")).kind,
            CloudError::Kind::Offline);
}

// A transport whose module could not be loaded sends nothing and fails every request with the
// loader's cause, which the cloud client tells as a damaged install.
TEST(HttpsModuleLoader, ATransportWithoutItsModuleSendsNothingAndSaysWhy) {
  testing::TempDir dir;
  auto ca = testing::make_test_ca(dir.path());
  ASSERT_TRUE(ca) << ca.error();
  auto front = testing::HttpsFront::start(*ca, [](const testing::HttpRequest&) { return testing::HttpResponse{}; });
  ASSERT_TRUE(front) << front.error();
  const HttpsModuleLoad broken = load_https_module(bytes_of(std::string(200, 'x')));
  ASSERT_FALSE(broken);
  Transfer transfer(TransferOptions{"twk/test", ca->ca_file.string(), &broken});
  PreparedRequest request;
  request.method = HttpMethod::Get;
  request.url = "https://127.0.0.1:" + std::to_string((*front)->port()) + "/api/sync/v1/status";
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto answer = transfer.perform(request, 10'000, 1 << 20);
    ASSERT_FALSE(answer) << attempt;
    EXPECT_EQ(answer.error(), broken.error()) << attempt;
    EXPECT_EQ(cloud_error_from_call(CallError::failed(answer.error())),
              CloudError::damaged(broken.error().module_fault));
  }
  EXPECT_TRUE((*front)->log().empty());
}

TEST(HttpsModuleLoader, LoadsTheProgramsOwnModuleFromMemory) {
  const std::span<const unsigned char> bytes = https_module_bytes();
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()), 4), "\x7f" "ELF");
  const std::size_t descriptors = open_descriptors();
  const auto& own = https_module();
  ASSERT_TRUE(own) << own.error().text;
  EXPECT_EQ(&https_module(), &own) << "a second call loaded the module again";
  // Loading the bytes again gives a second, working copy and keeps no descriptor.
  auto again = load_https_module(bytes);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(open_descriptors(), descriptors) << "a load left its memory file open";
  // Every mapping of the module is of a memory file: nothing was read from or written to disk.
  const std::vector<std::string> lines = maps_lines_naming(kHttpsModuleName);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_NE(line.find("/memfd:twk-https.so"), std::string::npos) << line;
  for (const TwkHttpsModule* module : {*own, *again}) {
    // A connection opens and closes without a request.
    void* connection = module->open_connection();
    EXPECT_NE(connection, nullptr);
    module->close_connection(connection);
    module->close_connection(nullptr);
  }
}

// The loader knows a module by the path it was opened from, and a memory file's descriptor is
// closed once its module is mapped: a module loaded after another must not be given that one.
TEST(HttpsModuleLoader, ModulesLoadedInTurnAreEachTheirOwn) {
  auto https = load_https_module(https_module_bytes());
  ASSERT_TRUE(https) << https.error().text;
  auto zip = platform::module_entry(core::zip_module_bytes(), "twk-zip.so", "twk_zip_module_v1");
  ASSERT_TRUE(zip) << zip.error();
  auto again = load_https_module(https_module_bytes());
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_NE(*again, *https) << "the second load gave back the first copy";
}

// Runs inside a child process, where nothing loaded the module before.
TEST(HttpsModuleChild, MapsTheClientLibraryOnlyAtTheFirstRequest) {
  const char* done_file = std::getenv("TWK_TEST_HTTPS_DONE");
  if (done_file == nullptr) GTEST_SKIP() << "only runs as the child of the first-request test";
  ASSERT_FALSE(process_maps("twk-https.so"));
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
  EXPECT_FALSE(process_maps("twk-https.so")) << "making a transport loaded the module";
  EXPECT_FALSE(process_maps("libcurl"));

  PreparedRequest request;
  request.method = HttpMethod::Get;
  request.url = "https://127.0.0.1:" + std::to_string((*front)->port()) + "/api/sync/v1/status";
  auto answer = transfer.perform(request, 10'000, 1 << 20);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"ok":true})");
  EXPECT_TRUE(process_maps("/memfd:twk-https.so"));
  // The client library is the one the test program's own fake cloud links: only the module's
  // memory file tells the first request apart. The general client library is never mapped.
  EXPECT_FALSE(process_maps("libcurl"));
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
