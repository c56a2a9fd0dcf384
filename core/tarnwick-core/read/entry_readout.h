// An entry read out: its reference, its parent, every property value as a JSON value and as a
// short text a person reads, and its children, as the reader may see them.
//
// The caller has already decided that the reader may read the entry itself; the read-out applies
// the privacy rules to everything the entry points at and leaves out, without a word, what the
// reader may not see. It reads only the loaded rows and never fails: a problem of one value shows
// inside that value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core-pure/formula/time_context.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tarnwick-core/read/read_rows.h"

namespace tw::core {

// Texts of documents and JSON values longer than this many characters are cut.
inline constexpr size_t kReadoutTextLimit = 200;

// With `detail`, properties without a value are listed too and the children are listed.
EntryView read_entry(const ReadRows& rows, const LoadedEntry& entry, bool detail, const pure::TimeContext& clock,
                     const Actor& reader);

// read_entry for the many entries of one answer: what every entry shares (the reader, whether
// properties closed to AI are left out, the properties each collection reads out, in order) is
// worked out once. Borrows its arguments, which must outlive it and stay unchanged.
class EntryReadout {
 public:
  EntryReadout(const ReadRows& rows, bool detail, const pure::TimeContext& clock, const Actor& reader);
  EntryView read(const LoadedEntry& entry);

 private:
  const std::vector<const LoadedProperty*>& properties_of(const std::string& collection_id);

  const ReadRows& rows_;
  const bool detail_;
  const pure::TimeContext& clock_;
  const Actor& reader_;
  const std::optional<Actor> who_;
  const bool hide_closed_;
  // Per collection met, its properties that are read out; the last one met is looked at first.
  std::vector<std::pair<std::string, std::vector<const LoadedProperty*>>> properties_;
  size_t last_ = 0;
};

// The texts of the read-out, for numbers, stopwatch durations and the first characters of a long
// text.
std::string readout_number_text(double n, std::optional<uint32_t> decimals, const std::optional<std::string>& unit);
std::string readout_duration_text(double ms);
std::string cut_text(std::string_view text);

}  // namespace tw::core
