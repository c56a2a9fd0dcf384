#include "core/twk/data/export_command.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/write.h"

namespace tw::cli {
namespace {

std::string export_summary_text(const core::ExportReport& report) {
  auto value = export_summary_json(report);
  EXPECT_TRUE(value) << value.error().text();
  return value ? json::to_text(*value) : std::string();
}

TEST(ExportSummary, KeysInByteOrderAndFolderNullWhenNone) {
  core::ExportReport report;
  report.path = "/home/ada/Downloads/out.zip";
  report.files = 12;
  report.entry_files = 9;
  report.bytes = 4096;
  EXPECT_EQ(export_summary_text(report),
            R"({"bytes":4096,"entryFiles":9,"files":12,"folder":null,"path":"/home/ada/Downloads/out.zip"})");
  report.folder = "/home/ada/Tarnwick";
  EXPECT_EQ(export_summary_text(report),
            R"({"bytes":4096,"entryFiles":9,"files":12,"folder":"/home/ada/Tarnwick","path":"/home/ada/Downloads/out.zip"})");
}

TEST(ExportSummary, PathThatIsNotTextFails) {
  for (const auto& [path, folder] : {std::pair<std::string, std::string>{"/tmp/caf\xe9.zip", "/home/ada/Tarnwick"},
                                     std::pair<std::string, std::string>{"/tmp/out.zip", "/home/caf\xe9"}}) {
    core::ExportReport report;
    report.path = path;
    report.folder = folder;
    auto value = export_summary_json(report);
    ASSERT_FALSE(value) << path << " " << folder;
    EXPECT_EQ(value.error().message, "path contains invalid UTF-8 characters");
  }
}

}  // namespace
}  // namespace tw::cli
