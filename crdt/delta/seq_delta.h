// A sequence delta built one item at a time, as the diff calculators of lists make it: keep,
// delete or insert, with no attributes. Pushing keeps the delta short: neighbouring keeps and
// neighbouring deletes add up, an insert goes before a trailing delete (deleting then inserting
// at one place equals inserting then deleting), and inserts that continue one peer's operations
// over one shared list of values become one run.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "crdt/common/ids.h"
#include "crdt/common/value.h"

namespace vorn {

// Inserted values with the id of the first; the next ones have counter + i and lamport + i.
struct SeqRun {
  IdFull id;
  // Values [start, end) of a shared list, or one single value.
  struct Range {
    VornListValue list;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
  };
  std::variant<Range, VornValue> values;

  std::uint64_t len() const;
};

struct SeqDeltaItem {
  struct Retain {
    std::uint64_t retain = 0;
  };
  struct Delete {
    std::uint64_t del = 0;
  };
  // A run, a lone value, or an insertion without payload.
  struct Insert {
    std::variant<SeqRun, VornValue, std::monostate> insert;
  };
  std::variant<Retain, Delete, Insert> item;

  static SeqDeltaItem retain(std::uint64_t n) { return {Retain{n}}; }
  static SeqDeltaItem remove(std::uint64_t n) { return {Delete{n}}; }
  static SeqDeltaItem run(SeqRun r) { return {Insert{std::move(r)}}; }
  static SeqDeltaItem value(VornValue v) { return {Insert{std::move(v)}}; }
  static SeqDeltaItem bare_insert() { return {Insert{std::monostate{}}}; }
};

class SeqDelta {
 public:
  void push(SeqDeltaItem item);
  const std::vector<SeqDeltaItem>& items() const { return items_; }
  bool is_empty() const { return items_.empty(); }

 private:
  std::vector<SeqDeltaItem> items_;
};

}  // namespace vorn
