// A folder worker over a real engine and a real temporary visible folder, for the tests of the
// write pass and the link renames: a small account seeded through the engine's write path,
// the model read from it, and the worker listening for the log lines that later writes make.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/worker_state.h"
#include "core/platform/environment.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/temp_dir.h"

namespace tw::folder::test_support {

// The log lines written after `seq`, oldest first (a failed read fails the test and gives none).
inline std::vector<core::LogRow> log_lines_after(core::Engine& engine, int64_t seq) {
  auto lines = engine.read([seq](core::Connection& conn) -> Result<std::vector<core::LogRow>> {
    auto st = core::mapped(
        core::prepare_sql(conn, fmt::format("SELECT {} FROM log WHERE seq > {} ORDER BY seq", core::kLogColumns, seq)));
    if (!st) return std::unexpected(std::move(st.error()));
    return core::mapped(core::query_rows(*st, {}, core::map_log_row));
  });
  EXPECT_TRUE(lines) << lines.error().text();
  return lines ? std::move(*lines) : std::vector<core::LogRow>{};
}

inline constexpr std::string_view kPassDevice = "dev-folder";
inline constexpr std::string_view kPassBooks = "01890000-0000-7000-8000-000000000002";
inline constexpr std::string_view kPassNovels = "01890000-0000-7000-8000-000000000003";
inline constexpr std::string_view kPassNotes = "01890000-0000-7000-8000-000000000201";    // document
inline constexpr std::string_view kPassSecret = "01890000-0000-7000-8000-000000000202";   // document, closed to AI
inline constexpr std::string_view kPassWhisper = "01890000-0000-7000-8000-000000000203";  // text, closed to AI
inline constexpr std::string_view kPassDune = "01890000-0000-7000-8000-000000000403";
inline constexpr std::string_view kPassReader = "01890000-0000-7000-8000-000000000404";
// Private (closed to every AI), so it gets a sealed copy named by its date and id tail.
inline constexpr std::string_view kPassDiary = "01890000-0000-7000-8000-00001a2b3c4d";
inline constexpr int64_t kPassDiaryStart = 1714521600000;  // 2024-05-01T00:00:00Z
// Hidden: nothing of it may reach the folder in clear.
inline constexpr std::string_view kPassHidden = "01890000-0000-7000-8000-0000fe11a7e5";
inline constexpr std::string_view kPassHiddenTitle = "Quetzalcoatl Ledger";
inline constexpr std::string_view kPassWhisperValue = "Marzipan Oubliette";
inline constexpr std::string_view kPassChat = "01890000-0000-7000-8000-000000000701";

inline std::vector<std::string> pass_seed_texts() {
  return {
      fmt::format(R"({{"op":"createCollection","id":"{}","name":"Books"}})", kPassBooks),
      fmt::format(R"({{"op":"createCollection","id":"{}","name":"Novels"}})", kPassNovels),
      fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Notes","kind":"document"}})",
                  kPassNotes, kPassBooks),
      fmt::format(
          R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Secret","kind":"document","config":{{"version":1,"noAi":true}}}})",
          kPassSecret, kPassBooks),
      fmt::format(
          R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Whisper","kind":"text","config":{{"version":1,"noAi":true}}}})",
          kPassWhisper, kPassBooks),
      fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Dune"}})", kPassDune, kPassBooks),
      fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Reader"}})", kPassReader, kPassBooks),
      fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Diary","ai":"none","date":{{"start":{}}}}})",
                  kPassDiary, kPassBooks, kPassDiaryStart),
      fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"{}","hidden":true}})", kPassHidden,
                  kPassBooks, kPassHiddenTitle),
      fmt::format(R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"Spice."}}}})",
                  kPassDune, kPassNotes),
      fmt::format(
          R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"See [[Books/Dune|my copy]] and [[books/dune#Plot]], not [[Books/Diary]]."}}}})",
          kPassReader, kPassNotes),
      fmt::format(
          R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"Mine: [[Books/Dune]]"}}}})",
          kPassReader, kPassSecret),
      fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":"{}"}}}})", kPassReader,
                  kPassWhisper, kPassWhisperValue),
      fmt::format(R"({{"op":"createChat","id":"{}","title":"Plans"}})", kPassChat),
  };
}

// A stand-in for the locked database's sealing: reversible, and never the plain bytes.
inline Result<std::vector<uint8_t>> test_seal_bytes(std::span<const uint8_t> plain) {
  std::vector<uint8_t> out{'S', 'E', 'A', 'L'};
  for (uint8_t b : plain) out.push_back(static_cast<uint8_t>(b ^ 0x5a));
  return out;
}
inline Result<std::vector<uint8_t>> test_open_bytes(std::span<const uint8_t> sealed) {
  if (sealed.size() < 4) return std::unexpected(EngineError::make(ErrorCode::Internal, "not sealed", "none"));
  std::vector<uint8_t> out;
  for (uint8_t b : sealed.subspan(4)) out.push_back(static_cast<uint8_t>(b ^ 0x5a));
  return out;
}

// What a person's editor leaves: the file's new bytes, written in place.
inline void put_folder_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::vector<core::Command> pass_commands(const std::vector<std::string>& texts) {
  std::vector<core::Command> out;
  for (const std::string& t : texts) {
    auto c = core::command_from_text(t);
    EXPECT_TRUE(c.has_value()) << t << ": " << (c ? "" : c.error().text());
    if (c) out.push_back(std::move(*c));
  }
  return out;
}

class WritePassAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = core::Engine::open_at({dir_ / "data", std::string(kPassDevice)});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
    auto seeded = core::apply_commands(*engine_, core::Actor::user(std::string(kPassDevice)), std::nullopt,
                                       pass_commands(pass_seed_texts()));
    ASSERT_TRUE(seeded) << seeded.error().text();
    std::filesystem::create_directories(visible_);
    worker_.config.folder = visible_;
    worker_.config.data_folder = dir_ / "data";
    worker_.config.sealer = FolderSealer{test_seal_bytes, test_open_bytes};
    worker_.root = visible_;
    worker_.canonical_root = std::filesystem::canonical(visible_);
    worker_.engine = &*engine_;
    worker_.actor = core::Actor::make(schema::ActorKind::Folder, "folder", std::string(kPassDevice));
    worker_.retry_sleep = [](std::chrono::milliseconds) {};
    auto snapshot = core::host_snapshot(*engine_, core::Actor::user(std::string(kPassDevice)));
    ASSERT_TRUE(snapshot) << snapshot.error().text();
    worker_.model = build_folder_model(std::move(*snapshot));
    worker_.pending.full_rewrite = true;  // the first pass after set-up writes everything
    listen_for_log_lines(worker_);
  }
  void TearDown() override { stop_listening_for_log_lines(worker_); }

  // Applies command texts as the person, then lets the worker see the log lines.
  void apply_as_person(std::initializer_list<std::string> texts) {
    auto r = core::apply_commands(*engine_, core::Actor::user(std::string(kPassDevice)), std::nullopt,
                                  pass_commands(std::vector<std::string>(texts)));
    ASSERT_TRUE(r) << r.error().text();
    take_in_messages(worker_);
  }

  // Every file under the visible folder, folder-relative with "/", in byte order, leaving out
  // the worker's own records when `with_records` is false.
  std::vector<std::string> folder_files(bool with_records = false) const {
    std::vector<std::string> out;
    for (const auto& f : std::filesystem::recursive_directory_iterator(visible_)) {
      if (!f.is_regular_file()) continue;
      std::string rel = f.path().lexically_relative(visible_).generic_string();
      if (!with_records && rel.starts_with(".tarnwick/")) continue;
      out.push_back(std::move(rel));
    }
    std::ranges::sort(out);
    return out;
  }

  std::string file_text(std::string_view rel) const {
    std::ifstream in(visible_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  tw::testing::TempDir dir_;
  std::filesystem::path visible_ = dir_ / "Visible";
  platform::ScopedEnvVar xdg_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
  std::optional<core::Engine> engine_;
  FolderWorker worker_;
};

}  // namespace tw::folder::test_support
