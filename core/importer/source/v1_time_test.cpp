#include "core/importer/source/v1_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tw::importer {
namespace {

constexpr int64_t kMay1 = 1714521600000;  // 2024-05-01T00:00:00Z

TEST(V1TimeTexts, ReadsEachFormItAccepts) {
  struct Case {
    std::string text;
    std::optional<int64_t> ms;
  };
  const Case cases[] = {
      {"2024-05-01T10:20:30.123Z", 1714558830123},
      {"2024-05-01T10:20:30.1239Z", 1714558830123},  // the fraction is cut, not rounded
      {"2024-05-01T10:20:30,5z", 1714558830500},
      {"2024-05-01 10:20:30", 1714558830000},         // no offset: UTC
      {"2024-05-01t10:20:30Z", 1714558830000},
      {"2024-05-01T10:20:30+02", 1714551630000},      // bare-hour offset
      {"2024-05-01T10:20:30+02:00", 1714551630000},
      {"2024-05-01T10:20:30+0200", 1714551630000},
      {"2024-05-01T08:20:30Z", 1714551630000},
      {"2024-05-01T10:20:30-05:30", 1714578630000},
      {"2024-05-01 10:20:30+02", 1714551630000},
      {"20240501T102030Z", 1714558830000},            // basic forms
      {"2024-05-01T10:20Z", 1714558800000},
      {"2024-05-01T10Z", 1714557600000},
      {"2024-05-01T23:59:60Z", kMay1 + 86399000},     // a leap second reads as 59
      {"2024-05-01T10:20:30.123456789Z", 1714558830123},
      {"2024-05-01", kMay1},
      {"20240501", std::nullopt},                     // 8 bytes: too short to be read
      {"  2024-05-01T10:20:30Z  ", 1714558830000},
      {"\t2024-05-01\n", kMay1},
      {"2024-02-29", 1709164800000},
      {"2024-02-30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"1714557600000", std::nullopt},                // milliseconds as digits
      {"2024-05-0", std::nullopt},                    // 9 bytes
      {std::string("2024-05-01T10:20:30.123Z") + std::string(17, '0'), std::nullopt},  // 41 bytes
      {"+2024-05-01T10:20:30Z", std::nullopt},
      {"T2024-05-01T10:20:30Z", std::nullopt},
      {"May 1 2024 10:20", std::nullopt},
      {"2024-05-01T10:20:30Z\xC2\xA0x", std::nullopt},  // not ASCII
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T10:61:00Z", std::nullopt},
      {"2024-05-01T10:20:30+26", std::nullopt},
      {"2024-05-01T10:20:30.1234567890Z", std::nullopt},  // ten fraction digits
      {"2024-05-01T10:20:30Zjunk", std::nullopt},
      {"2024-05-01T10:20:", std::nullopt},
      {"1969-12-31T23:59:59.9999Z", 0},               // cut toward zero before 1970
      {"1969-12-31T23:59:59.5Z", -500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_v1_time_ms(c.text), c.ms) << "\"" << c.text << "\"";
  }
}

TEST(V1TimeTexts, NeverReadsPastTheText) {
  // Every prefix of a full instant either reads or gives none; none of them may crash.
  const std::string full = "2024-05-01T10:20:30.123456789+02:30:15";
  for (size_t n = 0; n <= full.size(); ++n) (void)parse_v1_time_ms(std::string_view(full).substr(0, n));
  EXPECT_EQ(parse_v1_time_ms(full), parse_v1_time_ms("2024-05-01T07:50:15.123Z"));
}

}  // namespace
}  // namespace tw::importer
