// An object built member by member, each value moved in: an initializer list of members copies
// every one, which for an answer holding a page of entries is the whole page again. Adding the
// keys in ascending byte order spares the sort when the object is made; any order still gives
// the same object.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/json/value.h"

namespace tw::json {

class ObjectBuilder {
 public:
  explicit ObjectBuilder(size_t capacity) { members_.reserve(capacity); }
  // The member is made in its place: the key from its bytes, the value from what is passed.
  template <class V>
  ObjectBuilder& add(std::string_view key, V&& value) & {
    members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<V>(value)));
    return *this;
  }
  template <class V>
  ObjectBuilder&& add(std::string_view key, V&& value) && {
    return std::move(add(key, std::forward<V>(value)));
  }
  Value done() && { return Value(std::move(members_)); }

 private:
  Object members_;
};

}  // namespace tw::json
