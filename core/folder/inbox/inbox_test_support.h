// The inbox tests' account: the write-pass account (Books with its documents and closed
// properties, a Hidden and a private entry) and a collection Runs with a number property
// Distance, on a real engine and a real temporary visible folder; and files written with the
// age their stamp gives them, so that no test waits for a file to settle.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/outbound/write_pass_test_support.h"

namespace tw::folder::test_support {

inline constexpr std::string_view kInboxRuns = "01890000-0000-7000-8000-000000000901";
inline constexpr std::string_view kInboxDistance = "01890000-0000-7000-8000-000000000902";
// 2026-10-11T07:00:00.250Z: the time every inbox test runs at.
inline constexpr int64_t kInboxNow = 1791702000250;

// Sets the file's modification time to `ms` (ms since 1970).
inline void set_file_time_ms(const std::filesystem::path& p, int64_t ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> at{milliseconds(ms)};
  std::filesystem::last_write_time(p, file_clock::from_sys(at));
}

class InboxAccount : public WritePassAccount {
 protected:
  void SetUp() override {
    WritePassAccount::SetUp();
    if (HasFatalFailure()) return;
    apply_as_person({
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Runs"}})", kInboxRuns),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Distance","kind":"number"}})",
                    kInboxDistance, kInboxRuns),
    });
  }

  // Writes `text` at the folder-relative `rel`, last changed `age_ms` before kInboxNow.
  void put_aged(std::string_view rel, std::string_view text, int64_t age_ms = 10'000) {
    put_folder_text(visible_ / rel, text);
    set_file_time_ms(visible_ / rel, kInboxNow - age_ms);
  }

  // The live entries of a collection, by title.
  std::vector<const core::EntryRow*> entries_of(std::string_view collection_id) const {
    std::vector<const core::EntryRow*> out;
    for (const auto& [id, entry] : worker_.model.entries) {
      if (entry.collection_id == collection_id && !entry.deleted_at) out.push_back(&entry);
    }
    std::ranges::sort(out, {}, &core::EntryRow::title);
    return out;
  }

  int64_t log_seq() const { return worker_.model.seq; }
};

}  // namespace tw::folder::test_support
