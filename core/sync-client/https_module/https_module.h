// The HTTPS module's face: the few calls of the HTTP client library that the transport makes,
// behind plain C types, so that the library and the shared libraries it brings in (libssl among
// them) are loaded only by a process that makes a network call. The module (twk-https.so) is compiled
// into every program that links the transport, which loads it from memory on its first request
// (core/sync-client/https_module_loader.h). Both sides compile this one header; a change to any
// type here is a new entry point name, so a module of another build is refused by name and not
// called with records it does not know.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

enum TwkHttpsMethod : int32_t { kTwkHttpsGet = 0, kTwkHttpsPost = 1, kTwkHttpsDelete = 2 };

// How a request ended as far as the module can tell; the transport judges the rest from what its
// callbacks saw.
enum TwkHttpsOutcome : int32_t {
  kTwkHttpsDone = 0,       // the answer was read to its end
  kTwkHttpsTimedOut = 1,   // the time limit passed first
  kTwkHttpsTooBig = 2,     // the announced length was above `max_body`
  kTwkHttpsFailed = 3,     // anything else: no connection, cut off, or a callback said stop
  kTwkHttpsUntrusted = 4,  // the server's certificate did not verify against the trusted CAs
};

// Gets each header line as it arrives (status lines included) and each chunk of the body.
// Returning 0 stops the request (it then ends kTwkHttpsFailed); any other value goes on.
typedef int32_t (*TwkHttpsSink)(void* user, const char* data, size_t size);

// One request. Every pointer stays valid for the call only; texts end with a zero byte.
struct TwkHttpsRequest {
  const char* url;
  int32_t method;                    // a TwkHttpsMethod
  const char* const* header_lines;   // "name: value" each
  size_t header_count;
  const char* body;                  // null when the request has no body
  size_t body_size;
  const char* user_agent;
  const char* ca_file;               // trusted besides the system store; null or empty: none
  const char* ca_folder;             // certificates named by subject hash, in place of the system's
                                     // CA folder; null or empty: the system's
  int64_t connect_timeout_ms;
  int64_t timeout_ms;
  uint64_t max_body;                 // an announced length above this is refused before reading
  TwkHttpsSink on_header;
  TwkHttpsSink on_body;
  void* user;                        // handed to both sinks
};

// The module's calls. A connection is used by one request at a time (the caller orders them);
// it keeps its live connection and TLS session for the next request.
struct TwkHttpsModule {
  void* (*open_connection)(void);                 // null when the library could not start one
  void (*close_connection)(void* connection);     // null is allowed
  int32_t (*perform)(void* connection, const TwkHttpsRequest* request);  // a TwkHttpsOutcome
};

// The one entry point the transport looks up.
const TwkHttpsModule* twk_https_module_v3(void);

}  // extern "C"
