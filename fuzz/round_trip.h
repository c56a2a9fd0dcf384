// The check the fuzz programs of records share: what a reader accepts, its writer writes in a
// form that reads again and writes the very same text. Anything else stops the program.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

template <class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
  auto first = read(text);
  if (!first) return;
  const std::string written = write(*first);
  auto again = read(written);
  if (!again || write(*again) != written) std::abort();
}
