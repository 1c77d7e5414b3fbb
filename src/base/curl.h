// libcurl, loaded on first use. A run that sends nothing (most scans) then never pays for
// loading it and the thirty-odd libraries it pulls in, which cost more than an empty scan.
#pragma once

#include <curl/curl.h>

#include "base/result.h"

namespace korvo::base::curl {

// The entry points korvo uses, with libcurl's own signatures.
struct Api {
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
  decltype(&::curl_free) free;
};

// Lib loads the library and runs its global set-up, once per process, and gives its entry
// points; the error, every time, when it cannot be loaded. Safe from any thread. The library
// stays loaded until the process ends.
Result<const Api*> Lib();

// Loaded gives the entry points once Lib has succeeded in this process (callers check Lib
// where a request begins).
inline const Api& Loaded() { return **Lib(); }

// The deleters of the handles the library gives, for std::unique_ptr. Only for handles made
// after Lib succeeded.
struct EasyCleanup {
  void operator()(CURL* h) const;
};
struct SlistFree {
  void operator()(curl_slist* l) const;
};
struct UrlCleanup {
  void operator()(CURLU* u) const;
};

}  // namespace korvo::base::curl
