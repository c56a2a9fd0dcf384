// Read first by every source of the fuzz build (fuzz/build.sh passes it with -include). The
// libstdc++ 12 headers that clang compiles against call their own std::get_temporary_buffer,
// which they mark deprecated from C++17, inside std::stable_sort, std::stable_partition and
// std::inplace_merge, and clang then warns at every use of those in our code. Later libstdc++
// releases silence that call themselves; this does the same for the one header, so any other
// deprecated name still warns.
#pragma once

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#include <bits/stl_tempbuf.h>
#pragma clang diagnostic pop
