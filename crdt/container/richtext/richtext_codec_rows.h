// The lazy row walk of a text state record's span columns. Included by richtext_codec.h only.
#pragma once

#include "crdt/columnar/strategies.h"
#include "crdt/container/richtext/richtext_codec.h"

namespace vorn {

template <class F>
void TextStateRecord::for_each_row(F&& f) const {
  DeltaRleDecoder<std::uint64_t> peer(columns[0]);
  DeltaRleDecoder<std::int32_t> counter(columns[1]);
  DeltaRleDecoder<std::int32_t> lamport(columns[2]);
  DeltaRleDecoder<std::int32_t> len(columns[3]);
  for (std::uint64_t i = 0; i < rows; ++i) {
    // The columns were checked whole when the record was read.
    auto p = peer.next();
    auto c = counter.next();
    auto l = lamport.next();
    auto n = len.next();
    check(p && c && l && n && *p && *c && *l && *n, "a checked span column failed to read");
    if (!f(TextSpanRow{**p, **c, **l, **n})) return;
  }
}

}  // namespace vorn
