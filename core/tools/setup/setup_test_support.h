// A small account for the setup tests, built in memory as a snapshot: rows with fixed ids, so the
// make road's index and builder can be tested without an engine.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/codec.h"
#include "core/json/value.h"
#include "core/tarnwick-core/query/account_snapshot.h"
#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tarnwick-core/settings/property_config.h"
#include "core/tools/setup/pack_refs.h"

namespace tw::tools::setup_testing {

// The id with the given last digits: "0198c3a1-0000-7000-8000-" and twelve digits.
inline std::string id_of(int n) {
  // Pads with zeros to twelve digits: 42 gives "000000000042". An int has fewer than twelve
  // digits, so the subtraction cannot wrap. Pass no negative number, as its minus sign would break
  // the id form.
  std::string digits = std::to_string(n);
  return "0198c3a1-0000-7000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

// Whether any 36 characters of the text have the form of an id.
inline bool holds_id(std::string_view text) {
  // Adding 36 to the index, instead of subtracting it from the size, keeps a text shorter than 36
  // characters from wrapping the unsigned size; such a text gives false.
  for (size_t i = 0; i + 36 <= text.size(); ++i) {
    if (starts_with_id_form(text.substr(i))) return true;
  }
  return false;
}

// Collects rows in the order of the calls. Nothing sorts them or checks that an id refers to an
// existing row, so a test must add rows in the order it needs and keep the references consistent.
// Use a returned reference before adding another row of the same kind, because growth of the list
// may move the rows.
struct AccountBuilder {
  core::AccountSnapshot snapshot;

  core::CollectionRow& collection(const std::string& id, std::string name, std::string order_key,
                                  std::string_view settings = R"({"version":1})") {
    core::CollectionRow c;
    c.id = id;
    c.name = std::move(name);
    c.order_key = std::move(order_key);
    auto read = core::collection_settings_from_text(settings);
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. The test therefore runs on after a bad text, and the check below
    // keeps the failed result from being read; the row is still added, with default settings.
    EXPECT_TRUE(read.has_value()) << settings;
    if (read) c.settings = std::move(*read);
    snapshot.collections.push_back(std::move(c));
    return snapshot.collections.back();
  }

  core::PropertyRow& property(const std::string& id, const std::string& collection_id, std::string name,
                              core::PropertyKind kind, std::string order_key, std::string_view config = R"({"version":1})") {
    core::PropertyRow p;
    p.id = id;
    p.collection_id = collection_id;
    p.name = std::move(name);
    p.kind = kind;
    p.order_key = std::move(order_key);
    auto read = core::property_config_from_text(config);
    // As with the collection's settings, a config that cannot be read fails the test but still
    // leaves a property with its default config.
    EXPECT_TRUE(read.has_value()) << config;
    if (read) p.config = std::move(*read);
    snapshot.properties.push_back(std::move(p));
    return snapshot.properties.back();
  }

  core::TagRow& tag(const std::string& id, std::string name, std::optional<std::string> color = std::nullopt) {
    core::TagRow t;
    t.id = id;
    t.name = std::move(name);
    t.color = std::move(color);
    snapshot.tags.push_back(std::move(t));
    return snapshot.tags.back();
  }

  // Offers the tag as an option of the property; it does not select it for an entry, which is what
  // member does.
  void tag_option(const std::string& property_id, const std::string& tag_id, std::string order_key) {
    snapshot.property_tags.push_back(core::PropertyTagRow{property_id, tag_id, std::move(order_key), ""});
  }

  core::EntryRow& entry(const std::string& id, const std::string& collection_id, std::string title) {
    core::EntryRow e;
    e.id = id;
    e.collection_id = collection_id;
    e.title = std::move(title);
    snapshot.entries.push_back(std::move(e));
    return snapshot.entries.back();
  }

  // The row starts with its two ids alone; the caller sets the content through the reference
  // returned.
  core::ValueRow& value(const std::string& entry_id, const std::string& property_id) {
    core::ValueRow v;
    v.entry_id = entry_id;
    v.property_id = property_id;
    snapshot.values.push_back(std::move(v));
    return snapshot.values.back();
  }

  void member(const std::string& entry_id, const std::string& property_id, const std::string& tag_id,
              std::string order_key) {
    core::ValueMemberRow m;
    m.entry_id = entry_id;
    m.property_id = property_id;
    // The tag's id goes into the row's general member id, so one call adds one tag to the entry's
    // value, and a value with several tags takes several calls.
    m.member_id = tag_id;
    m.order_key = std::move(order_key);
    snapshot.value_members.push_back(std::move(m));
  }

  void document(const std::string& entry_id, const std::string& property_id, std::string markdown) {
    core::DocumentRow d;
    d.entry_id = entry_id;
    d.property_id = property_id;
    d.markdown = std::move(markdown);
    snapshot.documents.push_back(std::move(d));
  }

  void setting(std::string key, std::string_view json) {
    core::SettingRow s;
    s.key = std::move(key);
    auto v = json::from_text<json::Value>(json);
    // Text that is not valid JSON fails the test, yet the setting is still added under its key
    // with a default value.
    EXPECT_TRUE(v.has_value()) << json;
    if (v) s.json = std::move(*v);
    snapshot.settings.push_back(std::move(s));
  }
};

}  // namespace tw::tools::setup_testing
