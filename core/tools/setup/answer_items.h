// Small text filters and lookups that several tools share: the character filters for texts that
// go into the brief and into an automation's setting key, and the cell lookup a grid's formulas
// are evaluated through, row by row. Each is a pure function of its arguments.
//
// The invisible set: every character below U+0020 (tab and line breaks included), U+007F to
// U+009F, and the hidden characters of is_hidden_character (zero-width and direction marks, word
// joiners, the byte-order mark, tag characters). A malformed byte is kept as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::tools {

// Whether the character is of the invisible set above.
bool is_invisible_character(char32_t c);

// Appends the text to `out`: a tab becomes a space, every other invisible character is dropped.
void strip_invisible_characters(std::string_view text, std::string& out);
// Appends the text to `out` with each invisible character (tab and line breaks included) one space.
void blank_invisible_characters(std::string_view text, std::string& out);
// Appends the text to `out` with each "/", ":", "\" and each character below U+0020 or from U+007F
// to U+009F made "-": safe as the name part of a setting key "Automations/<name>".
void automation_key_safe_text(std::string_view text, std::string& out);

// A grid column's name, or a reference to one, with its optional second name.
struct GridColumnName {
  std::string name;
  std::optional<std::string> second;
  bool operator==(const GridColumnName&) const = default;
};

// Finds a cell of the current row by column name: the first column whose name and second name
// equal the reference's (a second name present on one side only never matches). Gives null when
// no column matches or the column has no cell at the row. Borrows the names and columns.
template <class Cell>
class GridCellLookup {
 public:
  GridCellLookup(std::span<const GridColumnName> names, std::span<const std::vector<Cell>> columns, size_t row = 0)
      : names_(names), columns_(columns), row_(row) {}

  void set_row(size_t row) { row_ = row; }
  size_t row() const { return row_; }

  const Cell* operator()(const GridColumnName& ref) const {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] != ref) continue;
      if (i >= columns_.size() || row_ >= columns_[i].size()) return nullptr;
      return &columns_[i][row_];
    }
    return nullptr;
  }

 private:
  std::span<const GridColumnName> names_;
  std::span<const std::vector<Cell>> columns_;
  size_t row_;
};

template <class Cell>
GridCellLookup<Cell> grid_cell_lookup(std::span<const GridColumnName> names, std::span<const std::vector<Cell>> columns,
                                      size_t row = 0) {
  return GridCellLookup<Cell>(names, columns, row);
}

}  // namespace tw::tools
