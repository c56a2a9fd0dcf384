// The road a read takes, in a header of its own so that callers can choose one without pulling
// in the reader (codec.h).
#pragma once

#include <cstdint>

namespace tw::json {

// Who reads, where the engine's own readers and the tools' readers of what an AI sends (tool
// arguments, the commands of a setup pack) word or accept a value differently on the same
// records. The tools never take an enumeration by its number (a kind given as 2 is refused with
// "string or map"; a union's tag still takes its index from buffered content), and always name a
// null "null" in messages, where the engine's buffered readers of the settings documents say
// "unit value". Everything else is the same for both.
enum class Road : uint8_t { Engine, Tools };

}  // namespace tw::json
