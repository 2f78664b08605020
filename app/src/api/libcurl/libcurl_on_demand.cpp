// The program's libcurl entry points, which open libcurl the first time one is called.
//
// libcurl brings in TLS, Kerberos, LDAP, SSH and their own dependencies (two dozen
// libraries). Linked directly they are all loaded and relocated before main, and they stay
// resident even in a session that never opens a connection. Every libcurl function the
// program calls is defined here with libcurl's own signature; the first call opens the
// library and the rest forward to it. When libcurl cannot be opened the calls fail the way
// libcurl reports a failed start (CURLE_FAILED_INIT, a null handle), which every caller
// already turns into an error.

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

struct Libcurl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  void (*release)(void*);
};

template <typename F>
bool bind_entry(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}

Libcurl open_libcurl() {
  Libcurl api{};
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) return api;
  Libcurl loaded{};
  const bool complete = bind_entry(library, "curl_global_init", loaded.global_init) &&
                        bind_entry(library, "curl_easy_init", loaded.easy_init) &&
                        bind_entry(library, "curl_easy_setopt", loaded.easy_setopt) &&
                        bind_entry(library, "curl_easy_perform", loaded.easy_perform) &&
                        bind_entry(library, "curl_easy_cleanup", loaded.easy_cleanup) &&
                        bind_entry(library, "curl_easy_getinfo", loaded.easy_getinfo) &&
                        bind_entry(library, "curl_easy_strerror", loaded.easy_strerror) &&
                        bind_entry(library, "curl_slist_append", loaded.slist_append) &&
                        bind_entry(library, "curl_slist_free_all", loaded.slist_free_all) &&
                        bind_entry(library, "curl_url", loaded.url) &&
                        bind_entry(library, "curl_url_cleanup", loaded.url_cleanup) &&
                        bind_entry(library, "curl_url_get", loaded.url_get) &&
                        bind_entry(library, "curl_url_set", loaded.url_set) &&
                        bind_entry(library, "curl_free", loaded.release);
  // The library stays open for the life of the process: its handles and lists outlive any
  // one caller.
  return complete ? loaded : api;
}

// Opened once, by whichever thread calls first; every entry point is null when it failed.
const Libcurl& libcurl() {
  static const Libcurl api = open_libcurl();
  return api;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto& api = libcurl();
  return api.global_init ? api.global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const auto& api = libcurl();
  return api.easy_init ? api.easy_init() : nullptr;
}

// libcurl reads exactly one argument after the option, of the type the option's number
// range names; it is read here as that type and passed on as that type.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  const auto& api = libcurl();
  if (!api.easy_setopt) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = api.easy_setopt(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = api.easy_setopt(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using Callback = void (*)();
    code = api.easy_setopt(curl, option, va_arg(args, Callback));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = api.easy_setopt(curl, option, va_arg(args, curl_off_t));
  } else {
    code = api.easy_setopt(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

CURLcode curl_easy_perform(CURL* curl) {
  const auto& api = libcurl();
  return api.easy_perform ? api.easy_perform(curl) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* curl) {
  const auto& api = libcurl();
  if (api.easy_cleanup) api.easy_cleanup(curl);
}

// Every query's one argument is a pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  const auto& api = libcurl();
  if (!api.easy_getinfo) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode code = api.easy_getinfo(curl, info, va_arg(args, void*));
  va_end(args);
  return code;
}

const char* curl_easy_strerror(CURLcode code) {
  const auto& api = libcurl();
  return api.easy_strerror ? api.easy_strerror(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const auto& api = libcurl();
  return api.slist_append ? api.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  const auto& api = libcurl();
  if (api.slist_free_all) api.slist_free_all(list);
}

CURLU* curl_url() {
  const auto& api = libcurl();
  return api.url ? api.url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  const auto& api = libcurl();
  if (api.url_cleanup) api.url_cleanup(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  const auto& api = libcurl();
  return api.url_get ? api.url_get(handle, what, part, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  const auto& api = libcurl();
  return api.url_set ? api.url_set(handle, what, part, flags) : CURLUE_BAD_HANDLE;
}

void curl_free(void* p) {
  const auto& api = libcurl();
  if (api.release) api.release(p);
}

}  // extern "C"
