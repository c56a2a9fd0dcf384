// Ids and order keys: the UUID texts that name rows, log lines, change groups and the device,
// and the fractional keys that order siblings.
//
// Every id is the 36-character lower-case hyphenated UUID text. New ids are RFC 9562 version-7
// UUIDs with a 42-bit counter: the ids one process makes ascend strictly in text order, also
// within one millisecond and when the wall clock steps back. Derived ids are version-7 UUIDs
// whose time is given and whose other bits come from the SHA-256 of a key text, so every device
// makes the same id for the same key and time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw::core {

// A new time-ordered id, strictly after every id this process made before. Thread-safe.
std::string new_row_id_text();

// The id for `key` (its bytes as given, not normalised) at `ms` milliseconds (a negative time
// counts as 0). Pure: the same key and time give the same id everywhere.
std::string derived_row_id_text(std::string_view key, int64_t ms);

// The milliseconds in the first 48 bits of a version-7 UUID, written hyphenated, as 32 plain
// hexadecimal digits, hyphenated in braces, or as "urn:uuid:" and the hyphenated form, digits
// of either case. 0 for any other text, including UUIDs of other versions.
int64_t v7_id_time_ms(std::string_view text);

// A random version-4 UUID text, for names that must not collide but carry no order.
std::string new_uuid_v4_text();

// A new version-7 UUID text (time first, so later ones sort after earlier ones), for the tokens
// and request names that say when they were made. Thread-safe.
std::string new_uuid_v7_text();

// The key that sorts right after `key` in byte order ("a0" for no key or the empty key), for
// placing an item after the last one. Nothing keeps it below any other key.
std::string order_key_after(std::optional<std::string_view> key);

// Fills `out` from the cryptographic random source. A source that cannot deliver is fatal (the
// process aborts): ids and keys must never be made from predictable bytes.
void random_bytes(std::span<uint8_t> out);

namespace detail {

// The state behind new ids: the last timestamp used and the last counter value. The process
// keeps one behind a lock; tests drive their own to control the clock and the counter.
struct IdCounter {
  int64_t last_ms = -1;
  uint64_t counter = 0;
};

// The next new id for a wall-clock reading of `now_ms`, advancing `state`. Not synchronised.
std::string new_row_id_text(IdCounter& state, int64_t now_ms);

}  // namespace detail
}  // namespace tw::core
