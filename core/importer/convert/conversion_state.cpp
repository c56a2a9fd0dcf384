// The conversion state's bookkeeping: row fates (first one wins), note counters, and the
// concatenation of the command lists into the one batch.
#include "core/importer/convert/conversion_state.h"

#include <functional>

#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/v1_copy.h"

namespace tw::importer {

// Keeps the books of a conversion while the converters run and hands over its result at the end.
// Fates go into a hash map keyed by table and row id, notes into named counters, and commands into
// one list per slot. take_commands then wraps the entry records, joins the lists in slot order and
// leaves them empty, so it belongs after the last converter.
size_t TableRowKeyHash::operator()(const TableRowKey& key) const noexcept {
  size_t h = std::hash<std::string_view>{}(key.table);
  // The shifts make the mix depend on order, so swapping the table and id texts generally gives
  // another hash.
  return h ^ (std::hash<std::string_view>{}(key.id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

const RowFate* find_row_fate(const AccountingTally& tally, std::string_view table, std::string_view id) {
  auto it = tally.row_fates.find(TableRowKey{std::string(table), std::string(id)});
  // The pointer leads into the map: later insertions leave it valid, but moving the tally away
  // ends its use.
  return it == tally.row_fates.end() ? nullptr : &it->second;
}

// Defined here, as are the destructor and the moves, because the header only declares KeyRewriter
// and unique_ptr needs the full type to delete it.
ConversionState::ConversionState() : keys(std::make_unique<KeyRewriter>()) {}
ConversionState::~ConversionState() = default;
ConversionState::ConversionState(ConversionState&&) noexcept = default;
ConversionState& ConversionState::operator=(ConversionState&&) noexcept = default;

// in and out refer to the two base parts of the same state, so what a step writes is visible in
// that state at once.
ConversionStep::ConversionStep(ConversionState& state) : in(state), out(state), keys(*state.keys) {}
ConversionStep::ConversionStep(const ConversionInputs& inputs, ConversionOutputs& outputs, KeyRewriter& rewriter)
    : in(inputs), out(outputs), keys(rewriter) {}

const std::vector<V1Row>& v1_table(const ConversionInputs& in, std::string_view name) {
  // Gives the function something lasting to refer to when there is no copy or no such table.
  static const std::vector<V1Row> kNoRows;
  if (in.v1 == nullptr) return kNoRows;
  auto it = in.v1->tables.find(name);
  return it == in.v1->tables.end() ? kNoRows : it->second;
}

void reserve_row_fates(ConversionOutputs& out, const ConversionInputs& in) {
  if (in.v1 == nullptr) return;
  size_t rows = 0;
  for (const auto& [name, list] : in.v1->tables) rows += list.size();
  out.tally.row_fates.reserve(rows);
}

void record_row_fate(ConversionOutputs& out, std::string_view table, std::string_view row_id, RowFate fate) {
  out.tally.row_fates.try_emplace(TableRowKey{std::string(table), std::string(row_id)}, std::move(fate));
}

void count_note(ConversionOutputs& out, std::string_view name) { add_to_note(out, name, 1); }

void add_to_note(ConversionOutputs& out, std::string_view name, uint64_t n) {
  if (n == 0) return;
  auto it = out.tally.notes.find(name);
  // A new counter starts at 0, so the addition below serves new and existing names alike.
  if (it == out.tally.notes.end()) it = out.tally.notes.emplace(std::string(name), 0).first;
  it->second += n;
}

core::CreateEntry new_entry_record(std::string entry_id, std::string collection_id) {
  core::CreateEntry record;
  record.id = std::move(entry_id);
  record.collection_id = std::move(collection_id);
  return record;
}

std::string file_member_key(std::string_view entry_id, std::string_view property_id, std::string_view member_id) {
  // Length-prefixed, so no id text can make two triples share a key.
  std::string key;
  key.reserve(entry_id.size() + property_id.size() + member_id.size() + 24);
  for (std::string_view part : {entry_id, property_id}) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
  }
  // The last part needs no length, being whatever remains. For example, "ab", "c", "x" gives
  // 2:ab1:cx, while "a", "bc", "x" gives 1:a2:bcx.
  key += member_id;
  return key;
}

std::vector<core::Command> take_commands(ConversionOutputs& out) {
  auto& entry_slot = out.slot(Slot::Entries);
  // Comes before the count below, so that the reserved room includes the entries.
  for (auto& record : out.entries) entry_slot.emplace_back(std::move(record));
  out.entries.clear();
  size_t total = 0;
  for (const auto& list : out.command_slots) total += list.size();
  std::vector<core::Command> commands;
  commands.reserve(total);
  for (auto& list : out.command_slots) {
    for (auto& command : list) commands.push_back(std::move(command));
    CommandList().swap(list);  // a command is large: give the list's room back at once
  }
  return commands;
}

}  // namespace tw::importer
