// Shared by the tests of the loaded rows, the read cache and its refresh: an engine with rows
// seeded straight into the files, and the loader run in a read transaction.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/read/read_rows.h"

namespace tw::core::read_test {

using case_test::collection_row;
using case_test::entry_row;
using case_test::property_row;

inline Actor ai_caller() { return Actor::make(schema::ActorKind::Ai, "claude", "dev-1"); }
inline Actor user_caller() { return Actor::user("dev-1"); }

class RowsTest : public case_test::CaseTest {
 public:
  void seed_number(std::string_view entry, std::string_view property, double n) {
    exec(fmt::format("INSERT OR REPLACE INTO main.value (entry_id, property_id, num, hlc) VALUES ('{}', '{}', {}, 'h')",
                     entry, property, n));
  }
  void seed_text(std::string_view entry, std::string_view property, std::string_view text) {
    exec(fmt::format("INSERT OR REPLACE INTO main.value (entry_id, property_id, text, hlc) VALUES ('{}', '{}', '{}', 'h')",
                     entry, property, text));
  }
  void seed_member(std::string_view entry, std::string_view property, std::string_view kind, std::string_view member,
                   std::string_view order_key = "a0") {
    exec(fmt::format("INSERT INTO main.value_member (entry_id, property_id, kind, member_id, order_key, hlc) "
                     "VALUES ('{}', '{}', '{}', '{}', '{}', 'h')",
                     entry, property, kind, member, order_key));
  }
  void seed_document(std::string_view entry, std::string_view property, std::string_view markdown) {
    exec(fmt::format("INSERT INTO main.document (entry_id, property_id, markdown, hlc, updated_at) "
                     "VALUES ('{}', '{}', '{}', 'h', 1)",
                     entry, property, markdown));
  }
  PropertyRow formula_property(std::string id, std::string collection, std::string expression) {
    PropertyRow p = property_row(std::move(id), std::move(collection), "Formula", PropertyKind::Formula);
    p.config.expression = std::move(expression);
    return p;
  }

  ReadRows load(const RowSelection& selection, const Actor& caller, bool with_documents = false) {
    auto r = engine().read([&](Connection& c) { return load_read_rows(c, selection, with_documents, caller); });
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : ReadRows{};
  }
};

}  // namespace tw::core::read_test
