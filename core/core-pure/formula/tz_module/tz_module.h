// The time-zone module's face: the two calls of the date library's zone database that the civil
// time code makes, behind plain C types, so that the library (and the shared C++ runtime it
// needs) is loaded only by a process that reads a named zone. The module (twk-tz.so) is compiled
// into every program that links the formula library, which loads it from memory on its first
// named zone (civil_time.cpp). Both sides compile this one header; a change to any type here is a
// new entry point name, so a module of another build is refused by name and not called with
// records it does not know.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// One stretch of a zone's time, from `begin` up to (not including) `end`, in seconds since
// 1970-01-01T00:00:00Z, during which the zone is `offset_seconds` ahead of UTC and is called
// `abbreviation` (zero-terminated; zone files keep theirs far shorter than the room here).
struct TwkTzStretch {
  int64_t begin;
  int64_t end;
  int64_t offset_seconds;
  char abbreviation[64];
};

// The module's calls. A zone handle stays valid for the life of the process.
struct TwkTzModule {
  // The database zone called `name` (`size` bytes), with its transitions loaded so that later
  // stretches cannot fail; null when the database has no such zone or could not be read.
  const void* (*locate)(const char* name, size_t size);
  // The stretch of `zone` that holds `epoch_seconds`: 1, or 0 when the library failed.
  int32_t (*stretch_at)(const void* zone, int64_t epoch_seconds, TwkTzStretch* out);
};

// The one entry point the formula library looks up.
const TwkTzModule* twk_tz_module_v1(void);
}
