// The JSON descriptions of the problem-report state, for the sources that read and write it; not
// for wider inclusion.
#pragma once

#include <tuple>

#include "core/json/codec.h"
#include "core/twk/health/health_state.h"

namespace tw::json {

// A wait mark is the two-element array [line, at].
template <>
struct Codec<health::WaitMark> {
  static JsonResult<health::WaitMark> read(const In& in) {
    const Node& n = in.node();
    if (n.kind != NodeKind::Array || n.size != 2) return std::unexpected(invalid_type(in, "a pair"));
    auto line = Codec<uint64_t>::read(in.child(in.tree->item(n, 0)));
    if (!line) return std::unexpected(std::move(line.error()));
    auto at = Codec<int64_t>::read(in.child(in.tree->item(n, 1)));
    if (!at) return std::unexpected(std::move(at.error()));
    return health::WaitMark{*line, *at};
  }
  static void write(std::string& out, const health::WaitMark& v) {
    out += '[';
    write_uint(out, v.line);
    out += ',';
    write_int(out, v.at);
    out += ']';
  }
};

template <>
struct Record<health::SentRecord> {
  static constexpr std::string_view name = "SentRecord";
  static constexpr auto fields = std::make_tuple(field<&health::SentRecord::at>("at"),
                                                 field<&health::SentRecord::reports>("reports"));
};

template <>
struct Record<health::State> {
  static constexpr std::string_view name = "State";
  static constexpr auto fields = std::make_tuple(
      field<&health::State::off>("off").defaulted(), field<&health::State::install>("install").defaulted(),
      field<&health::State::month>("month").defaulted(), field<&health::State::queue>("queue").defaulted(),
      field<&health::State::sent>("sent").defaulted(), field<&health::State::sends>("sends").defaulted(),
      field<&health::State::health_at>("health_at").defaulted(),
      field<&health::State::waits>("waits").defaulted());
};

}  // namespace tw::json
