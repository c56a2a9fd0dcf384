// The Unicode data behind lower_text and fold_text (view_filters_fold.h), kept apart from the
// code because it is generated. Internal to those two functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tw::pure::detail {

// Characters `first` to `last`, both included.
struct CodeRange {
  char32_t first;
  char32_t last;
};

// Sorted by first character, not overlapping.
extern const CodeRange kCaseIgnorable[];
extern const size_t kCaseIgnorableCount;
// Cased characters that are not also Case_Ignorable (the final-sigma rule skips those first).
extern const CodeRange kCasedNotIgnorable[];
extern const size_t kCasedNotIgnorableCount;

}  // namespace tw::pure::detail
