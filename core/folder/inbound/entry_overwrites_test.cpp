// An entry file's edit that writes over a change the data made meanwhile, end to end: a real
// engine, a worker made by its own set-up, a file saved as an editor saves it, and whole rounds.
// Whichever side's value is taken, the other one is kept as a conflict copy and named.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/inbound/entry_read.h"
#include "core/folder/thread/round_test_support.h"
#include "core/folder/worker/problems.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

constexpr std::string_view kOverReading = "01890000-0000-7000-8000-000000000801";
constexpr std::string_view kOverPages = "01890000-0000-7000-8000-000000000802";   // number
constexpr std::string_view kOverAuthor = "01890000-0000-7000-8000-000000000803";  // text
constexpr std::string_view kOverNote = "01890000-0000-7000-8000-000000000804";    // document
constexpr std::string_view kOverEmma = "01890000-0000-7000-8000-000000000805";
constexpr std::string_view kOverEmmaPath = "Collections/Reading/Emma.md";

void over_set_mtime(const fs::path& path, int64_t ms) {
  const auto sys = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

int64_t over_system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string over_replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " in " << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class EntryOverwritesTest : public RoundAccount {
 protected:
  void SetUp() override {
    RoundAccount::SetUp();
    if (HasFatalFailure()) return;
    apply_as_person({
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Reading"}})", kOverReading),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Pages","kind":"number"}})",
                    kOverPages, kOverReading),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Author","kind":"text"}})",
                    kOverAuthor, kOverReading),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Note","kind":"document"}})",
                    kOverNote, kOverReading),
        fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Emma"}})", kOverEmma, kOverReading),
        fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"num":120}}}})", kOverEmma,
                    kOverPages),
        fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":"Jane"}}}})", kOverEmma,
                    kOverAuthor),
        fmt::format(
            R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"Started it."}}}})",
            kOverEmma, kOverNote),
    });
    start_worker();
    ASSERT_TRUE(worker_);
    first_text_ = read_text(kOverEmmaPath);
    ASSERT_NE(first_text_.find("Pages: 120\n"), std::string::npos) << first_text_;
    ASSERT_NE(first_text_.find("Author: Jane\n"), std::string::npos) << first_text_;
    ASSERT_NE(first_text_.find("Started it."), std::string::npos) << first_text_;
  }

  // The data changes as a tool changes it, outside the folder.
  void change_in_data(int pages, std::optional<std::string_view> note) {
    apply_as_person({fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"num":{}}}}})",
                                 kOverEmma, kOverPages, pages)});
    if (note) {
      apply_as_person({fmt::format(
          R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"{}"}}}})",
          kOverEmma, kOverNote, *note)});
    }
  }

  // The file as an editor saves it (modified at `mtime_ms` when given), then one round reads it.
  void save_and_round(std::string_view text, std::optional<int64_t> mtime_ms = std::nullopt) {
    put_folder_text(visible_ / std::string(kOverEmmaPath), text);
    if (mtime_ms) over_set_mtime(visible_ / std::string(kOverEmmaPath), *mtime_ms);
    worker_->changed_paths.insert(std::string(kOverEmmaPath));
    clock_.advance(1'000);
    folder_round(*worker_, false);
  }

  std::optional<double> pages() const {
    return worker_->model.values.at(std::string(kOverEmma)).at(std::string(kOverPages)).num;
  }
  std::optional<std::string> author() const {
    return worker_->model.values.at(std::string(kOverEmma)).at(std::string(kOverAuthor)).text;
  }
  std::string note() const {
    return worker_->model.documents.at(std::string(kOverEmma)).at(std::string(kOverNote)).markdown;
  }

  std::vector<std::string> copies() const {
    std::vector<std::string> out;
    const fs::path dir = visible_ / ".tarnwick/conflicts";
    if (!fs::exists(dir)) return out;
    for (const auto& f : fs::directory_iterator(dir)) out.push_back(f.path().lexically_relative(visible_).generic_string());
    return out;
  }

  const FolderProblem* problem(std::string_view key) const { return find_problem(worker_->problems, key); }

  std::string first_text_;
};

// An editor kept the file open while the data changed Pages and Note and the folder wrote them
// in; it then saved its older text with only Author changed. The file's values are taken, but
// the data's version is kept and named, so nothing the data held is gone without a trace.
TEST_F(EntryOverwritesTest, AStaleEditorBufferKeepsTheDataVersionItPutsBackAsACopy) {
  change_in_data(300, "Finished it, loved the ending.");
  clock_.advance(1'000);
  folder_round(*worker_, false);
  const std::string written = read_text(kOverEmmaPath);
  ASSERT_NE(written.find("Pages: 300\n"), std::string::npos) << written;

  save_and_round(over_replaced(first_text_, "Author: Jane\n", "Author: Jane Austen\n"));
  EXPECT_EQ(author(), std::optional<std::string>("Jane Austen"));
  EXPECT_EQ(pages(), std::optional<double>(120));
  EXPECT_EQ(note(), "Started it.");

  const std::vector<std::string> kept = copies();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept.front().ends_with(" app.md")) << kept.front();
  const std::string copy = read_text(kept.front());
  EXPECT_NE(copy.find("Pages: 300\n"), std::string::npos) << copy;
  EXPECT_NE(copy.find("Finished it, loved the ending."), std::string::npos) << copy;
  EXPECT_NE(copy.find("Author: Jane\n"), std::string::npos) << copy;

  const FolderProblem* p = problem(fmt::format("app-version:{}", kOverEmmaPath));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, ProblemKind::Conflict);
  EXPECT_EQ(p->message, fmt::format(fmt::runtime(kAppVersionMessage), "`Pages`, `Note`", kept.front()));
  const std::string problems_md = read_text(".tarnwick/problems.md");
  EXPECT_EQ(problems_md.find("Nothing to fix"), std::string::npos) << problems_md;
  EXPECT_NE(problems_md.find(p->message), std::string::npos) << problems_md;

  // An ordinary edit afterwards keeps no copy.
  save_and_round(over_replaced(read_text(kOverEmmaPath), "Author: Jane Austen\n", "Author: J. Austen\n"));
  EXPECT_EQ(author(), std::optional<std::string>("J. Austen"));
  EXPECT_EQ(copies().size(), 1u);
}

struct BothChangedCase {
  const char* name;
  bool file_later;  // the file was saved after the data's change
  double pages;     // what the data holds after the round
  std::string copy_word;
  std::string problem_key;
  std::string lost_line;  // the losing side's line, found in the copy
};

void PrintTo(const BothChangedCase& c, std::ostream* out) { *out << c.name; }

class EntryBothChangedTest : public EntryOverwritesTest, public ::testing::WithParamInterface<BothChangedCase> {};

// The file and the data changed Pages in one round: the later edit wins, and the other side's
// version is kept as a copy that a problem names.
TEST_P(EntryBothChangedTest, TheLaterEditWinsAndTheOtherIsKeptAsACopy) {
  const BothChangedCase& c = GetParam();
  change_in_data(300, std::nullopt);
  const int64_t now = over_system_ms();
  save_and_round(over_replaced(first_text_, "Pages: 120\n", "Pages: 250\n"),
                 c.file_later ? now + 60'000 : now - 3'600'000);
  EXPECT_EQ(pages(), std::optional<double>(c.pages));

  const std::vector<std::string> kept = copies();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept.front().ends_with(fmt::format(" {}.md", c.copy_word))) << kept.front();
  EXPECT_NE(read_text(kept.front()).find(c.lost_line), std::string::npos) << read_text(kept.front());
  const FolderProblem* p = problem(fmt::format("{}:{}", c.problem_key, kOverEmmaPath));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, ProblemKind::Conflict);
  EXPECT_NE(p->message.find("`Pages`"), std::string::npos) << p->message;
  EXPECT_NE(p->message.find(fmt::format("`{}`", kept.front())), std::string::npos) << p->message;
  EXPECT_NE(read_text(".tarnwick/problems.md").find(p->message), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryBothChangedTest,
                         ::testing::Values(BothChangedCase{"FileLater", true, 250, "app", "app-version", "Pages: 300\n"},
                                           BothChangedCase{"AppLater", false, 300, "edited", "conflict",
                                                           "Pages: 250\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::folder
