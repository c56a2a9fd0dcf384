// The HTTPS module: the transport's requests made with libcurl. It holds no rules of its own:
// what to send, the cap on the body and how an answer is judged stay with the transport
// (core/sync-client/transfer.cpp); this file only turns a TwkHttpsRequest into libcurl options
// and libcurl's result into a TwkHttpsOutcome.
#include "core/sync-client/https_module/https_module.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <mutex>

namespace {

struct SinkCall {
  TwkHttpsSink sink;
  void* user;
};

size_t https_header_sink(char* data, size_t size, size_t count, void* user) {
  auto* call = static_cast<SinkCall*>(user);
  return call->sink(call->user, data, size * count) != 0 ? size * count : 0;
}

size_t https_body_sink(char* data, size_t size, size_t count, void* user) {
  auto* call = static_cast<SinkCall*>(user);
  return call->sink(call->user, data, size * count) != 0 ? size * count : CURL_WRITEFUNC_ERROR;
}

// The system's trusted CAs as the library was built to find them: a folder of certificates
// named by the hash of their subjects, and the same certificates as one bundle file. Loading the
// bundle parses every certificate in it (some 150: tens of milliseconds on every command's
// round), while the folder gives the verifier only the issuers a chain names, looked up by that
// hash when the chain is checked. Both are made from the same list, so the folder alone is the
// same trust; the bundle stays the way in for a system whose folder lacks a certificate.
struct SystemTrust {
  const char* folder = nullptr;  // null: the library knows no folder, or it is not one
  const char* bundle = nullptr;
};

SystemTrust system_trust(CURL* curl) {
  SystemTrust trust;
  char* folder = nullptr;
  char* bundle = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder) == CURLE_OK && folder != nullptr) {
    struct stat st {};
    if (::stat(folder, &st) == 0 && S_ISDIR(st.st_mode)) trust.folder = folder;
  }
  if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &bundle) == CURLE_OK) trust.bundle = bundle;
  return trust;
}

bool untrusted(CURLcode rc) {
  return rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_ISSUER_ERROR;
}

void* https_open_connection() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return curl_easy_init();
}

void https_close_connection(void* connection) {
  if (connection != nullptr) curl_easy_cleanup(static_cast<CURL*>(connection));
}

int32_t https_perform(void* connection, const TwkHttpsRequest* request) {
  CURL* curl = static_cast<CURL*>(connection);
  if (curl == nullptr || request == nullptr) return kTwkHttpsFailed;
  // Reset clears the last request's options but keeps its live connection and TLS session.
  curl_easy_reset(curl);

  curl_slist* headers = nullptr;
  for (size_t i = 0; i < request->header_count; ++i) headers = curl_slist_append(headers, request->header_lines[i]);
  // No "Expect: 100-continue" round trip before large bodies.
  headers = curl_slist_append(headers, "Expect:");

  SinkCall header_call{request->on_header, request->user};
  SinkCall body_call{request->on_body, request->user};
  curl_easy_setopt(curl, CURLOPT_URL, request->url);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request->user_agent);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(request->connect_timeout_ms));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(request->timeout_ms));
  const bool own_ca_file = request->ca_file != nullptr && request->ca_file[0] != '\0';
  const bool own_ca_folder = request->ca_folder != nullptr && request->ca_folder[0] != '\0';
  const SystemTrust trust = system_trust(curl);
  const char* folder = own_ca_folder ? request->ca_folder : trust.folder;
  // Without a CA file of the caller's, the folder alone; with one, that file beside the folder.
  // Only the system's own folder falls back on the system's bundle: a folder the caller named is
  // all the trust it asked for.
  const bool system_folder_only = !own_ca_file && !own_ca_folder && trust.folder != nullptr;
  if (own_ca_file) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, request->ca_file);
  } else if (folder != nullptr) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  }
  if (folder != nullptr) curl_easy_setopt(curl, CURLOPT_CAPATH, folder);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request->max_body));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, https_header_sink);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &header_call);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, https_body_sink);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body_call);

  static const char kNoBody[] = "";
  const char* body = request->body != nullptr ? request->body : kNoBody;
  const curl_off_t body_size = request->body != nullptr ? curl_off_t(request->body_size) : 0;
  switch (request->method) {
    case kTwkHttpsGet:
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      break;
    case kTwkHttpsPost:
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
      break;
    case kTwkHttpsDelete:
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
      if (request->body != nullptr) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
      }
      break;
    default:
      curl_slist_free_all(headers);
      return kTwkHttpsFailed;
  }

  CURLcode rc = curl_easy_perform(curl);
  // A chain the folder could not complete is checked once more against the whole bundle before
  // it counts as untrusted; nothing of the request went out before the server was verified.
  if (system_folder_only && untrusted(rc) && trust.bundle != nullptr) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, trust.bundle);
    rc = curl_easy_perform(curl);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  switch (rc) {
    case CURLE_OK: return kTwkHttpsDone;
    case CURLE_OPERATION_TIMEDOUT: return kTwkHttpsTimedOut;
    case CURLE_FILESIZE_EXCEEDED: return kTwkHttpsTooBig;
    // The connection came up but the server's certificate chain (or the CA file naming whom to
    // trust) did not hold: the person must hear that, not "no connection".
    default: return untrusted(rc) ? kTwkHttpsUntrusted : kTwkHttpsFailed;
  }
}

constexpr TwkHttpsModule kModule{https_open_connection, https_close_connection, https_perform};

}  // namespace

extern "C" const TwkHttpsModule* twk_https_module_v3(void) { return &kModule; }
