// The zip module is loaded from the bytes the program carries, refused with a text that says what
// to mend when those bytes are not a module, and loaded by the first export of a process, not by
// opening the engine or reading from it.
#include "core/tarnwick-core/storage/zip_module_loader.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <vector>

#include "core/platform/file_lock.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locked/locked_test_support.h"
#include "core/tarnwick-core/storage/export_zip.h"
#include "core/testing/child_process.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

// Linux lists here what is mapped at the moment of reading, so each call reads it anew and can
// show a change.
std::string maps_text() { return testing::read_file("/proc/self/maps"); }

// The name is written out, so it has to follow any change to kZipModuleName.
bool zip_module_mapped() { return maps_text().find("twk-zip.so") != std::string::npos; }

TEST(ZipModuleLoader, RefusesBytesThatAreNotTheModuleSayingWhatToMend) {
  std::ifstream vec0(platform::executable_dir() / "vec0.so", std::ios::binary);
  const std::vector<unsigned char> other_library{std::istreambuf_iterator<char>(vec0), {}};
  // A vec0.so that could not be read would leave no bytes, and the last case would merely repeat
  // the first.
  ASSERT_GT(other_library.size(), 1000u);
  // 200 bytes are more than the 64 of a 64-bit ELF header, so the system's loader complains about
  // the header and not about a file that is too short.
  const std::string not_elf(200, 'x');
  struct Case {
    std::vector<unsigned char> bytes;
    std::string_view why;
  };
  // The cases fail at three successive stages: nothing to load, bytes the system's loader rejects,
  // and a library that loads but lacks the entry point.
  const Case cases[] = {
      {{}, "the program holds no bytes of it"},
      {{not_elf.begin(), not_elf.end()}, "invalid ELF header"},
      // A real shared object, without the module's entry point.
      {other_library, "it has no entry point twk_zip_module_v1"},
  };
  for (const Case& c : cases) {
    auto loaded = load_zip_module(c.bytes);
    ASSERT_FALSE(loaded) << c.why;
    const std::string& message = loaded.error().message;
    EXPECT_TRUE(message.starts_with("Could not load the archive writer: ")) << message;
    EXPECT_TRUE(message.ends_with(".")) << message;
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
    EXPECT_EQ(loaded.error().fix, "twk is damaged: reinstall it.") << message;
  }
}

TEST(ZipModuleLoader, LoadsTheProgramsOwnModuleFromMemoryWithEveryCall) {
  auto module = zip_module();
  ASSERT_TRUE(module) << module.error().text();
  const TwkZipModule& z = **module;
  // The module fills its table by position, and an initializer that is too short would still
  // compile and leave the last pointers null. A call added to the table has to be added here as
  // well.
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
  // Every mapping of the module is of a memory file: nothing was read from or written to disk.
  std::istringstream maps(maps_text());
  // Without this flag the loop would also pass when no line names the module at all.
  bool mapped = false;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("twk-zip.so") == std::string::npos) continue;
    mapped = true;
    // A memory file shows with the prefix /memfd:, while a module loaded from disk would show its
    // path.
    EXPECT_NE(line.find("/memfd:twk-zip.so"), std::string::npos) << line;
  }
  EXPECT_TRUE(mapped);
  auto again = zip_module();
  ASSERT_TRUE(again);
  // A second copy would have its own table at another address, so equal pointers show that nothing
  // was loaded again.
  EXPECT_EQ(*again, *module);
}

// Runs inside a child process, where nothing loaded the module before.
TEST(ZipModuleChild, MapsTheArchiveWriterOnlyAtTheFirstExport) {
  // The variable both marks the child and names the file it has to write. In an ordinary run of
  // the test program it is unset and this test skips itself.
  const char* done_file = std::getenv("TWK_TEST_ZIP_DONE");
  if (done_file == nullptr) GTEST_SKIP() << "only runs as the child of the first-export test";
  locked_test::LockedSandbox box;
  auto engine = Engine::open_at({box.chosen_folder(), std::nullopt});
  ASSERT_TRUE(engine) << engine.error().text();
  // Together with the check after the export, this narrows the moment of loading down to
  // export_to_zip.
  EXPECT_FALSE(zip_module_mapped()) << "opening the engine loaded the archive writer";
  auto report = export_to_zip(*engine, std::nullopt, box.dir() / "out.zip");
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->files, 2u);
  EXPECT_TRUE(zip_module_mapped());
  engine->close();
  // Written last and only without failures, so the file proves that the whole body ran. A skipped
  // test would also exit with 0 but leaves no file.
  if (!::testing::Test::HasFailure()) std::ofstream(done_file) << "done";
}

// A new process is needed because the module stays mapped once loaded, and another test in this
// program may have loaded it already.
TEST(ZipModuleLoader, AProcessMapsTheArchiveWriterOnlyAtItsFirstExport) {
  tw::testing::TempDir dir;
  const std::filesystem::path done = dir.path() / "done";
  // The filter must match the name of the child's test. If it matched nothing, the missing done
  // file would give that away below.
  const pid_t pid =
      tw::testing::spawn_test_child("twk_core_tests", "ZipModuleChild.*", "TWK_TEST_ZIP_DONE=" + done.string());
  ASSERT_GT(pid, 0);
  const int status = tw::testing::wait_for_child(pid);
  // The exit code means something only after a normal exit, so WIFEXITED is asked first; a child
  // ended by a signal fails here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(std::filesystem::exists(done)) << "the child did not reach its end";
}

}  // namespace
}  // namespace tw::core
