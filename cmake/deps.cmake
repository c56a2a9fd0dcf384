# Third-party code that scripts/setup prepares once per machine, outside the checkout.
if(DEFINED ENV{TWK_DEPS_DIR})
  set(_twk_deps_default "$ENV{TWK_DEPS_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_twk_deps_default "$ENV{XDG_CACHE_HOME}/twk-deps")
else()
  set(_twk_deps_default "$ENV{HOME}/.cache/twk-deps")
endif()
set(TWK_DEPS_DIR "${_twk_deps_default}" CACHE PATH "Where scripts/setup keeps SQLCipher and sqlite-vec")

set(TWK_SQLCIPHER_DIR "${TWK_DEPS_DIR}/sqlcipher-4.14.0")
set(TWK_SQLITE_VEC_SO "${TWK_DEPS_DIR}/sqlite-vec-0.1.9/vec0.so")
if(NOT EXISTS "${TWK_SQLCIPHER_DIR}/lib/libsqlcipher.a")
  message(FATAL_ERROR "SQLCipher is not built in ${TWK_SQLCIPHER_DIR}: run scripts/setup first")
endif()
if(NOT EXISTS "${TWK_SQLITE_VEC_SO}")
  message(FATAL_ERROR "sqlite-vec is missing at ${TWK_SQLITE_VEC_SO}: run scripts/setup first")
endif()

find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
# Civil dates and IANA time zones, read from the system's tzdata.
find_package(date REQUIRED)
# The visible folder's YAML front matter, read through the parser's event stream.
find_package(yaml-cpp REQUIRED)
# The export's zip archive. Debian's CMake package of libzip names tools it does not ship, so
# it is found through pkg-config.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Unicode case mappings for lower-casing and folding texts, the same on every machine whatever
# locales it has.
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
# The HTML5 parser that reads a skin's markup before the allowlist judges it.
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
# The CRDT engine's sorted tables: LZ4 frames for block payloads, xxHash32 for their checksums.
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
# End-to-end seals and signatures: XChaCha20-Poly1305, X25519 and Ed25519 from libsodium; the
# password key is Argon2id from the reference library, which takes lanes, a secret and data.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)

add_library(twk_sqlcipher STATIC IMPORTED GLOBAL)
set_target_properties(twk_sqlcipher PROPERTIES
  IMPORTED_LOCATION "${TWK_SQLCIPHER_DIR}/lib/libsqlcipher.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TWK_SQLCIPHER_DIR}/include"
  INTERFACE_COMPILE_DEFINITIONS "SQLITE_HAS_CODEC")
target_link_libraries(twk_sqlcipher INTERFACE OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)

# The vector extension is loaded at run time from beside the executable.
configure_file("${TWK_SQLITE_VEC_SO}" "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/vec0.so" COPYONLY)
