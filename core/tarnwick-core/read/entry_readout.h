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
#include <unordered_map>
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

// At most this many read-outs are kept on one copy; the next one starts them again.
inline constexpr size_t kMaxKeptReadouts = 4096;

// Read-outs of entries kept with a cached copy of the rows, so that a page asked again copies
// its entries' ready read-outs instead of making them again. Only what is the same for every
// reader is kept: an entry's reference, times and fields (the empty ones too), and only for
// collections whose every property shows the entry's own values (no formula, relation or
// children, which read other entries that a reader may not be allowed to see, or the clock);
// the parent and the children are looked up at each read, for that reader. Dates are shown in
// the query's zone, so the read-outs hold for one zone and one choice of leaving properties
// closed to AI out: another empties them first.
//
// They point at the copy's entries, so they must go whenever the rows change (Memo::work does).
class KeptReadouts {
 public:
  size_t size() const { return kept_.size(); }

 private:
  friend class EntryReadout;
  struct Kept {
    EntryRef ref;
    std::optional<std::string> date_tz;
    int64_t created_at = 0;
    int64_t updated_at = 0;
    std::vector<FieldValue> fields;
    bool has_children = false;  // any loaded child, whoever may see it
  };
  std::unordered_map<const LoadedEntry*, Kept> kept_;
  // The properties each collection reads out, as EntryReadout lists them.
  std::vector<std::pair<std::string, std::pair<std::vector<const LoadedProperty*>, bool>>> listed_;
  bool made_ = false;
  bool hide_closed_ = false;
  pure::TimeZone zone_;  // held, so that its rules stay the ones compared
};

// read_entry for the many entries of one answer: what every entry shares (the reader, whether
// properties closed to AI are left out, the properties each collection reads out, in order) is
// worked out once. Borrows its arguments, which must outlive it and stay unchanged. With `kept`,
// the read-outs kept there serve, and those made are kept.
class EntryReadout {
 public:
  EntryReadout(const ReadRows& rows, bool detail, const pure::TimeContext& clock, const Actor& reader,
               KeptReadouts* kept = nullptr);
  EntryView read(const LoadedEntry& entry);
  // read, into a view made empty (as a list's next element is, made in place).
  void read_into(const LoadedEntry& entry, EntryView& view);

 private:
  struct Listed {
    std::vector<const LoadedProperty*> properties;
    // Every property shows only the entry's own values, the same to every reader.
    bool own = true;
  };
  const Listed& properties_of(const std::string& collection_id);
  void read_parent_and_children(const LoadedEntry& entry, EntryView& view, std::vector<EntryRef>& children,
                                bool may_have_children) const;

  const ReadRows& rows_;
  const bool detail_;
  const pure::TimeContext& clock_;
  const Actor& reader_;
  const std::optional<Actor> who_;
  const bool hide_closed_;
  KeptReadouts* const kept_;
  // Per collection met, its properties that are read out; the last one met is looked at first.
  std::vector<std::pair<std::string, Listed>> properties_;
  size_t last_ = 0;
};

// The texts of the read-out, for numbers, stopwatch durations and the first characters of a long
// text.
std::string readout_number_text(double n, std::optional<uint32_t> decimals, const std::optional<std::string>& unit);
std::string readout_duration_text(double ms);
std::string cut_text(std::string_view text);

}  // namespace tw::core
