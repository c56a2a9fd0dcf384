// The order of two (counter, id) stamps that the end-to-end state compares: a higher counter is
// later, and between equal counters the id settles it byte by byte, so any two stamps are ordered
// the same way on every device.
#pragma once

#include <array>
#include <cstdint>

namespace tw::core {

using StampId = std::array<uint8_t, 16>;

// A record that carries its own stamp.
struct StampedRecord {
  uint32_t counter = 0;
  StampId id{};
};

// Whether the record's stamp is at or before (`counter`, `id`). The record is taken over and
// dropped.
bool stamp_not_after(uint32_t counter, const StampId& id, StampedRecord record);

}  // namespace tw::core
