#pragma once

#include <curl/curl.h>

namespace kelmora_common {

// The libcurl calls the program makes, loaded the first time one is needed instead of
// when the program starts: libcurl and the two dozen libraries it brings would otherwise
// be mapped and relocated before the first window can appear, though no request is made
// until later. Where libcurl cannot be loaded every call fails the way libcurl's own do
// when they cannot allocate (no handle, an error code), so callers keep their error paths,
// and the reason is logged once. Loading also runs libcurl's global set-up, once.
struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// Loads libcurl once, from any thread.
const CurlLibrary& curl_api();

}  // namespace kelmora_common
