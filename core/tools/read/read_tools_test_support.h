// The seeded account with what the read tools' tests add to it: fixed Entry dates (so answers
// compare whole), a collection closed to AI, a hidden entry and a sub-entry.
#pragma once

#include "core/platform/environment.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools::test_support {

inline constexpr std::string_view kSecret = "01890000-0000-7000-8000-0000000000a1";      // ai none
inline constexpr std::string_view kSecretNote = "01890000-0000-7000-8000-0000000000a2";  // in Secret
inline constexpr std::string_view kHiddenRun = "01890000-0000-7000-8000-0000000000a3";   // hidden, in Runs
inline constexpr std::string_view kWarmUp = "01890000-0000-7000-8000-0000000000a4";      // under Morning run
// 2026-10-11 and 2026-10-12, 00:00 UTC.
inline constexpr int64_t kOct11 = 1791676800000;
inline constexpr int64_t kOct12 = 1791763200000;

// Answers shortened for reading: the shared prefix of the fixed ids is cut.
inline std::string shown(std::string text) {
  constexpr std::string_view kPrefix = "01890000-0000-7000-8000-";
  for (size_t at = text.find(kPrefix); at != std::string::npos; at = text.find(kPrefix, at)) {
    text.erase(at, kPrefix.size());
  }
  return text;
}

class ReadToolsTest : public SeededAccountTest {
 protected:
  // The answer of a twk call as text, shortened.
  std::string text(std::string_view tool, std::string_view args) { return shown(call_text(tool, args)); }

  void SetUp() override {
    SeededAccountTest::SetUp();
    auto day = [](std::string_view id, int64_t start) {
      return fmt::format(R"({{"op":"updateEntry","id":"{}","date":{{"start":{},"allDay":true}}}})", id, start);
    };
    const std::string texts[] = {
        day(kMorningRun, kOct12),
        day(kEveningRun, kOct11),
        day(kDune, kOct11),
        day(kIdea, kOct11),
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Secret","ai":"none"}})", kSecret),
        fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Run diary","date":{{"start":{},"allDay":true}}}})",
                    kSecretNote, kSecret, kOct11),
        fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Hidden run","hidden":true,"date":{{"start":{},"allDay":true}}}})",
                    kHiddenRun, kRuns, kOct11),
        fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","parentId":"{}","title":"Warm-up","date":{{"start":{},"allDay":true}}}})",
                    kWarmUp, kRuns, kMorningRun, kOct12),
    };
    for (const std::string& t : texts) {
      auto r = apply({t});
      ASSERT_TRUE(r) << t << ": " << r.error().text();
    }
  }

  platform::ScopedEnvVar tz_{"TZ", "UTC"};
};

}  // namespace tw::tools::test_support
