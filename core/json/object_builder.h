// An object built member by member, each value moved in: an initializer list of members copies
// every one, which for an answer holding a page of entries is the whole page again. Adding the
// keys in ascending byte order spares the sort when the object is made; any order still gives
// the same object.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "core/json/value.h"

namespace tw::json {

class ObjectBuilder {
 public:
  explicit ObjectBuilder(size_t capacity) { members_.reserve(capacity); }
  ObjectBuilder& add(std::string key, Value value) & {
    members_.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  ObjectBuilder&& add(std::string key, Value value) && { return std::move(add(std::move(key), std::move(value))); }
  Value done() && { return Value(std::move(members_)); }

 private:
  Object members_;
};

}  // namespace tw::json
