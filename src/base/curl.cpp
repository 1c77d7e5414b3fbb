/*
 * Loads libcurl with dlopen the first time Lib is called, resolves each entry point into an Api
 * table and runs curl_global_init once. The outcome, either the table or an error text, is kept in
 * a static that is never freed. Load tries the versioned name first, then the bare one, and stops
 * at the first missing symbol. Loaded and the three deleters call Lib every time and read that
 * cached outcome.
 */
#include "base/curl.h"

#include <dlfcn.h>

#include <string>

namespace korvo::base::curl {

namespace {

// The library's names, the versioned one first (installed with the library itself; the bare
// name only with its development files).
constexpr const char* kNames[] = {"libcurl.so.4", "libcurl.so"};

// Load's outcome: api is complete only when error is empty, and Lib hands out &api only then.
struct Library {
  Api api{};
  std::string error;  // empty once loaded
};

// Used in an && chain, so resolving stops at the first missing symbol and error names exactly that
// one.
template <class F>
bool Resolve(void* lib, const char* name, F& out, std::string& error) {
  void* sym = ::dlsym(lib, name);
  if (sym == nullptr) {
    error = std::string("http: libcurl lacks ") + name;
    return false;
  }
  out = reinterpret_cast<F>(sym);
  return true;
}

Library Load() {
  Library l;
  void* lib = nullptr;
  for (const char* name : kNames) {
    // RTLD_NOW binds all of libcurl's own symbols at load, so a broken install fails here and not
    // at first use. RTLD_LOCAL keeps its symbols out of later global lookups.
    lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib != nullptr) break;
  }
  if (lib == nullptr) {
    // dlerror reports the failure of the last name tried, the bare one.
    const char* why = ::dlerror();
    l.error = std::string("http: cannot load libcurl: ") + (why != nullptr ? why : "not found");
    return l;
  }
  Api& a = l.api;
  std::string& e = l.error;
  decltype(&::curl_global_init) global_init = nullptr;
  bool ok = Resolve(lib, "curl_global_init", global_init, e) && Resolve(lib, "curl_easy_init", a.easy_init, e) &&
            Resolve(lib, "curl_easy_setopt", a.easy_setopt, e) &&
            Resolve(lib, "curl_easy_perform", a.easy_perform, e) &&
            Resolve(lib, "curl_easy_getinfo", a.easy_getinfo, e) &&
            Resolve(lib, "curl_easy_cleanup", a.easy_cleanup, e) &&
            Resolve(lib, "curl_easy_strerror", a.easy_strerror, e) &&
            Resolve(lib, "curl_slist_append", a.slist_append, e) &&
            Resolve(lib, "curl_slist_free_all", a.slist_free_all, e) && Resolve(lib, "curl_url", a.url, e) &&
            Resolve(lib, "curl_url_set", a.url_set, e) && Resolve(lib, "curl_url_get", a.url_get, e) &&
            Resolve(lib, "curl_url_cleanup", a.url_cleanup, e) && Resolve(lib, "curl_free", a.free, e);
  if (!ok) return l;  // the library stays loaded: a process loads it at most once
  // easy_strerror is usable here because the whole chain resolved.
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    l.error = std::string("http: libcurl set-up failed: ") + a.easy_strerror(rc);
  }
  return l;
}

}  // namespace

Result<const Api*> Lib() {
  // Initialising a function-local static runs Load exactly once, even under concurrent first
  // calls. A failed load is cached too, so every later call gets the same error without retrying.
  static const Library* loaded = new Library(Load());  // never destroyed: handles may outlive statics
  if (!loaded->error.empty()) return Error(ErrorKind::kUnavailable, loaded->error);
  return &loaded->api;
}

void EasyCleanup::operator()(CURL* h) const {
  if (h != nullptr) Loaded().easy_cleanup(h);
}
void SlistFree::operator()(curl_slist* l) const {
  if (l != nullptr) Loaded().slist_free_all(l);
}
void UrlCleanup::operator()(CURLU* u) const {
  if (u != nullptr) Loaded().url_cleanup(u);
}

}  // namespace korvo::base::curl
