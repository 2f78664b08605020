/*
 * Loads libcurl at run time and hands out its calls as a table of function pointers. The first
 * curl_api() call runs load(), which resolves every name or falls back to a table of stubs that
 * report failure. Callers therefore get a table with each pointer set, and a missing library shows
 * up as failed calls.
 */
#include "kelmora_common/curl_library.hpp"

#include <dlfcn.h>

#include <string>

#include "kelmora_common/log.hpp"

namespace kelmora_common {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

// Stand-ins for a libcurl that could not be loaded: no handle is ever made, so the
// calls that take one are never reached with it.
CURL* no_easy_init() {
  return nullptr;
}
CURLcode no_easy_setopt(CURL*, CURLoption, ...) {
  return CURLE_FAILED_INIT;
}
CURLcode no_easy_perform(CURL*) {
  return CURLE_FAILED_INIT;
}
CURLcode no_easy_getinfo(CURL*, CURLINFO, ...) {
  return CURLE_FAILED_INIT;
}
void no_easy_cleanup(CURL*) {}
const char* no_easy_strerror(CURLcode) {
  return "libcurl could not be loaded";
}
curl_slist* no_slist_append(curl_slist*, const char*) {
  return nullptr;
}
void no_slist_free_all(curl_slist*) {}
CURLU* no_url() {
  return nullptr;
}
CURLUcode no_url_set(CURLU*, CURLUPart, const char*, unsigned int) {
  return CURLUE_OUT_OF_MEMORY;
}
CURLUcode no_url_get(CURLU*, CURLUPart, char**, unsigned int) {
  return CURLUE_OUT_OF_MEMORY;
}
void no_url_cleanup(CURLU*) {}
const char* no_url_strerror(CURLUcode) {
  return "libcurl could not be loaded";
}
void no_free(void*) {}

// Filled by position, so the order here must follow the order of the fields in CurlLibrary.
constexpr CurlLibrary kMissing{
    no_easy_init,     no_easy_setopt,  no_easy_perform,   no_easy_getinfo, no_easy_cleanup,
    no_easy_strerror, no_slist_append, no_slist_free_all, no_url,          no_url_set,
    no_url_get,       no_url_cleanup,  no_url_strerror,   no_free};

// Fn is taken from the destination pointer, so the symbol is cast to exactly the type its field
// declares. On failure the destination is left alone.
template <typename Fn>
bool find(void* library, const char* name, Fn& out) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) return false;
  out = reinterpret_cast<Fn>(symbol);
  return true;
}

CurlLibrary load() {
  // Kept for the life of the process: handles made by it may live until the end.
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    log_error("kelmora_common::curl", "[http] cannot load {}: {}; no network request can be made",
              kLibrary, why != nullptr ? why : "unknown error");
    return kMissing;
  }
  CurlLibrary api{};
  // Needed only inside load(), so it gets a local pointer and no place in the table.
  decltype(&::curl_global_init) global_init = nullptr;
  // The chain stops at the first name that is not found, so the dlerror() text below speaks of
  // that name and not of a later one.
  const bool all =
      find(library, "curl_global_init", global_init) &&
      find(library, "curl_easy_init", api.easy_init) &&
      find(library, "curl_easy_setopt", api.easy_setopt) &&
      find(library, "curl_easy_perform", api.easy_perform) &&
      find(library, "curl_easy_getinfo", api.easy_getinfo) &&
      find(library, "curl_easy_cleanup", api.easy_cleanup) &&
      find(library, "curl_easy_strerror", api.easy_strerror) &&
      find(library, "curl_slist_append", api.slist_append) &&
      find(library, "curl_slist_free_all", api.slist_free_all) &&
      find(library, "curl_url", api.url) && find(library, "curl_url_set", api.url_set) &&
      find(library, "curl_url_get", api.url_get) &&
      find(library, "curl_url_cleanup", api.url_cleanup) &&
      find(library, "curl_url_strerror", api.url_strerror) && find(library, "curl_free", api.free);
  if (!all) {
    const char* why = ::dlerror();
    log_error("kelmora_common::curl", "[http] {} lacks a call: {}; no network request can be made",
              kLibrary, why != nullptr ? why : "unknown error");
    // The half-filled table is dropped as a whole, since its remaining pointers are still null.
    return kMissing;
  }
  // Before any handle is made, from whichever thread needs libcurl first.
  global_init(CURL_GLOBAL_DEFAULT);
  return api;
}

}  // namespace

// Initialising a local static is thread-safe, so load() runs once even when several threads ask
// together; the outcome, good or bad, then stays for the whole process.
const CurlLibrary& curl_api() {
  static const CurlLibrary api = load();
  return api;
}

}  // namespace kelmora_common
