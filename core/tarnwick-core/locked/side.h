// Which of the two database files a row lives in: main.sqlite, or locked.sqlite attached as the
// schema "locked". Statements that name a file take the name from here, never from data.
#pragma once

#include <cstdint>
#include <string_view>

namespace tw::core {

enum class Side : uint8_t { Main, Locked };

// The schema name: "main" or "locked".
constexpr std::string_view side_name(Side side) { return side == Side::Main ? "main" : "locked"; }

}  // namespace tw::core
