// The zip module is found beside the program and loaded by the first export of a process, not
// by opening the engine or reading from it.
#include "core/tarnwick-core/storage/zip_module_loader.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locked/locked_test_support.h"
#include "core/tarnwick-core/storage/export_zip.h"
#include "core/testing/child_process.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

bool zip_module_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str().find("/twk-zip.so") != std::string::npos;
}

TEST(ZipModuleLoader, FindsTheModuleBesideTheProgramWithEveryCall) {
  auto module = zip_module();
  ASSERT_TRUE(module) << module.error().text();
  const TwkZipModule& z = **module;
  for (const void* call : {reinterpret_cast<const void*>(z.open), reinterpret_cast<const void*>(z.close),
                           reinterpret_cast<const void*>(z.discard), reinterpret_cast<const void*>(z.strerror),
                           reinterpret_cast<const void*>(z.error_init_with_code),
                           reinterpret_cast<const void*>(z.error_strerror), reinterpret_cast<const void*>(z.error_fini),
                           reinterpret_cast<const void*>(z.source_file), reinterpret_cast<const void*>(z.source_free),
                           reinterpret_cast<const void*>(z.file_add), reinterpret_cast<const void*>(z.file_set_dostime),
                           reinterpret_cast<const void*>(z.file_set_external_attributes),
                           reinterpret_cast<const void*>(z.remove)}) {
    EXPECT_NE(call, nullptr);
  }
  EXPECT_TRUE(zip_module_mapped());
  auto again = zip_module();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *module);
}

// Runs inside a child process, where nothing loaded the module before.
TEST(ZipModuleChild, MapsTheArchiveWriterOnlyAtTheFirstExport) {
  const char* done_file = std::getenv("TWK_TEST_ZIP_DONE");
  if (done_file == nullptr) GTEST_SKIP() << "only runs as the child of the first-export test";
  locked_test::LockedSandbox box;
  auto engine = Engine::open_at({box.chosen_folder(), std::nullopt});
  ASSERT_TRUE(engine) << engine.error().text();
  EXPECT_FALSE(zip_module_mapped()) << "opening the engine loaded the archive writer";
  auto report = export_to_zip(*engine, std::nullopt, box.dir() / "out.zip");
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->files, 2u);
  EXPECT_TRUE(zip_module_mapped());
  engine->close();
  if (!::testing::Test::HasFailure()) std::ofstream(done_file) << "done";
}

TEST(ZipModuleLoader, AProcessMapsTheArchiveWriterOnlyAtItsFirstExport) {
  tw::testing::TempDir dir;
  const std::filesystem::path done = dir.path() / "done";
  const pid_t pid =
      tw::testing::spawn_test_child("twk_core_tests", "ZipModuleChild.*", "TWK_TEST_ZIP_DONE=" + done.string());
  ASSERT_GT(pid, 0);
  const int status = tw::testing::wait_for_child(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(std::filesystem::exists(done)) << "the child did not reach its end";
}

}  // namespace
}  // namespace tw::core
