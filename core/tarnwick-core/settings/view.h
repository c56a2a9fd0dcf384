// A saved view of a collection or a global collection: how it draws its entries, which entries
// it keeps and in which order, how it groups them, its columns, date field, card layout, further
// options and the calculation shown under each column. Views are never stored alone: they are
// the elements of "views" in CollectionSettings and GlobalCollectionSettings. Reading checks
// kinds only: ids need not be unique, and field names are not checked against properties.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/tarnwick-core/settings/view_filter.h"

namespace tw::core {

struct ViewColumn {
  std::string field;
  bool hidden = false;          // kept in the list but not shown
  std::optional<double> width;  // any number, no range
  json::Unknown unknown;

  bool operator==(const ViewColumn&) const = default;
};

struct View {
  std::string id;
  ViewKind kind = ViewKind::Table;
  std::string name;
  std::optional<std::string> icon;
  std::vector<Filter> filters;
  std::vector<Sort> sorts;
  std::optional<std::string> group_by;
  std::vector<std::string> group_order;
  std::vector<std::string> hidden_groups;
  std::vector<std::string> collapsed_groups;
  std::vector<ViewColumn> columns;
  std::optional<std::string> date_field;
  std::optional<json::Value> cards;  // the card layout, held whole
  std::map<std::string, json::Value, std::less<>> options;
  std::map<std::string, ViewCalc, std::less<>> footer;  // column field -> calculation
  json::Unknown unknown;

  bool operator==(const View&) const = default;
};

}  // namespace tw::core
