// What the tests of the v1 commands share: a JSON value as compact text, and a fixture with an
// engine open on a fresh data folder.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/write.h"
#include "core/tarnwick-core/engine.h"
#include "core/testing/temp_dir.h"

namespace tw::cli {

inline std::string v1_json_text(const json::Value* v) {
  if (!v) return "<absent>";
  std::string out;
  json::write_value(out, *v);
  return out;
}

class V1FreshEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = core::Engine::open_at({(dir_ / "data").string(), std::nullopt});
    ASSERT_TRUE(opened) << opened.error().text();
    engine_.emplace(std::move(*opened));
  }
  void TearDown() override {
    if (engine_) engine_->close();
  }

  tw::testing::TempDir dir_;
  std::optional<core::Engine> engine_;
};

}  // namespace tw::cli
