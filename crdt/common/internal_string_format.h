// Formatting an `InternalString` as its text, honouring width, fill and alignment. Kept apart
// from the type's header so that files that never format one do not pay for the formatter.
#pragma once

#include <fmt/format.h>

#include <string_view>

#include "crdt/common/internal_string.h"

template <>
struct fmt::formatter<vorn::InternalString> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const vorn::InternalString& s, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(s.as_str(), ctx);
  }
};
