// Pieces every state snapshot shares: the peer table in front of the rows (a count, then each
// peer as 8 little-endian bytes), the column tables of a multi-table record, and the checked
// rebuilding of a Lamport time from a counter and a stored offset. Failures carry the decoder's
// context text followed by a fixed reason.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <tuple>
#include <type_traits>
#include <variant>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/columnar/wire.h"
#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/common/leb128.h"

namespace vorn {

// A decode error "<context>: <reason>".
std::unexpected<VornError> state_error(std::string_view context, std::string_view reason);

void write_peer_table(std::vector<std::uint8_t>& out, std::span<const PeerID> peers);
// Reads the count and the peers, moving the cursor past them. Reasons: "invalid peer table
// length", "peer table byte length overflow", "truncated peer table".
Result<std::vector<PeerID>> read_peer_table(ByteCursor& c, std::string_view context);

// counter + offset as a Lamport time. Reasons: "negative counter", "lamport overflow",
// "negative lamport".
Result<Lamport> checked_lamport(std::string_view context, Counter counter, std::int32_t offset);

// The peer at `index`, or "peer index out of range".
Result<PeerID> peer_at(std::string_view context, std::span<const PeerID> peers, std::uint64_t index);

// One table of a record: its column count, then its columns. The first `needed` columns are
// returned; further ones are stepped over. Fewer than `needed` is a missing-field error.
ColResult<std::vector<std::span<const std::uint8_t>>> read_table(WireReader& r, std::size_t needed);
void write_table(std::vector<std::uint8_t>& out, const std::vector<std::vector<std::uint8_t>>& columns);

// The leading tables of a record: its field count, then one table per entry of `columns`, each
// with at least that many columns. The count is checked before each table, so a record that
// ends early fails at its first missing field, after the fields before it were read.
struct RecordTables {
  std::uint64_t fields = 0;
  std::vector<std::vector<std::span<const std::uint8_t>>> tables;
};
ColResult<RecordTables> read_record_tables(WireReader& r, std::initializer_list<std::size_t> columns);
// A missing-field error when the record has no field number `field` (0 = first).
ColResult<std::monostate> require_field(const RecordTables& record, std::uint64_t field);

// The next entry of every column, read in order, as one row: nothing when any column has ended
// (the rows are as many as the shortest column holds), the first read error otherwise.
template <class... Columns>
auto next_row(Columns&... columns) {
  using Row = std::tuple<typename std::remove_cvref_t<decltype(*columns.next())>::value_type...>;
  using Out = ColResult<std::optional<Row>>;
  std::optional<ColumnarError> error;
  bool ended = false;
  Row row;
  auto take = [&](auto& column, auto& slot) {
    if (error) return;
    auto v = column.next();
    if (!v) error = v.error();
    else if (!*v) ended = true;
    else slot = **v;
  };
  std::apply([&](auto&... slots) { (take(columns, slots), ...); }, row);
  if (error) return Out(std::unexpected(std::move(*error)));
  if (ended) return Out(std::optional<Row>());
  return Out(std::optional<Row>(std::move(row)));
}

// A plain column of unsigned numbers: the count, then each as an unsigned LEB128.
std::vector<std::uint8_t> plain_u64_column(std::span<const std::uint64_t> values);
// Reads the values of a plain column, reserving at most 65,536 up front.
ColResult<std::vector<std::uint64_t>> read_plain_u64_column(std::span<const std::uint8_t> bytes);

}  // namespace vorn
