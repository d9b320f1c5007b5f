/*
 * Builds one table of libcurl function pointers and hands the same table to every caller. On
 * Windows load() takes the addresses of linked functions; elsewhere it opens the shared library
 * and looks each one up by name. curl_library() runs load() and then curl_global_init on its first
 * call and keeps the outcome in a static, so a failure is remembered as firmly as a success.
 */
#include "notify/curl_library.h"

#include "platform/result.h"

#ifndef _WIN32
#include "platform/dynlib.h"
#endif

namespace zerlin::notify {
namespace {

#ifdef _WIN32

platform::Result<CurlLibrary> load() {
  // The values are matched to the fields by position, so this list must keep the field order of
  // CurlLibrary.
  return CurlLibrary{&::curl_global_init,   &::curl_easy_init,        &::curl_easy_setopt,
                     &::curl_easy_getinfo,  &::curl_easy_cleanup,     &::curl_easy_strerror,
                     &::curl_easy_escape,   &::curl_free,             &::curl_version_info,
                     &::curl_multi_init,    &::curl_multi_add_handle, &::curl_multi_remove_handle,
                     &::curl_multi_perform, &::curl_multi_poll,       &::curl_multi_info_read,
                     &::curl_multi_strerror, &::curl_multi_cleanup};
}

#else

constexpr const char* kLibraryName = "libcurl.so.4";

platform::Result<CurlLibrary> load() {
  auto lib = platform::DynamicLibrary::load(kLibraryName);
  if (!lib.ok()) return lib.status().with_context(kLibraryName);
  CurlLibrary c{};
  // Shared by all the lookups below and tested once after the last, so a table with a gap is never
  // returned.
  std::string missing;
  const platform::DynamicLibrary& l = **lib;
  platform::find_symbol(l, "curl_global_init", c.global_init, missing);
  platform::find_symbol(l, "curl_easy_init", c.easy_init, missing);
  platform::find_symbol(l, "curl_easy_setopt", c.easy_setopt, missing);
  platform::find_symbol(l, "curl_easy_getinfo", c.easy_getinfo, missing);
  platform::find_symbol(l, "curl_easy_cleanup", c.easy_cleanup, missing);
  platform::find_symbol(l, "curl_easy_strerror", c.easy_strerror, missing);
  platform::find_symbol(l, "curl_easy_escape", c.easy_escape, missing);
  platform::find_symbol(l, "curl_free", c.free, missing);
  platform::find_symbol(l, "curl_version_info", c.version_info, missing);
  platform::find_symbol(l, "curl_multi_init", c.multi_init, missing);
  platform::find_symbol(l, "curl_multi_add_handle", c.multi_add_handle, missing);
  platform::find_symbol(l, "curl_multi_remove_handle", c.multi_remove_handle, missing);
  platform::find_symbol(l, "curl_multi_perform", c.multi_perform, missing);
  platform::find_symbol(l, "curl_multi_poll", c.multi_poll, missing);
  platform::find_symbol(l, "curl_multi_info_read", c.multi_info_read, missing);
  platform::find_symbol(l, "curl_multi_strerror", c.multi_strerror, missing);
  platform::find_symbol(l, "curl_multi_cleanup", c.multi_cleanup, missing);
  // Leaving here, `lib` still owns the library; only a complete table gets as far as release().
  if (!missing.empty()) return platform::Status(platform::Errc::other, std::string(kLibraryName) + " has no " + missing);
  // Kept for the life of the process: curl's global state lives in it.
  // (Held by a static, so that a leak check sees it as kept, not lost.)
  [[maybe_unused]] static platform::DynamicLibrary* const kept = lib.value().release();
  return c;
}

#endif

}  // namespace

const CurlLibrary* curl_library(std::string* why) {
  // The initialiser of a local static runs once even when several threads arrive together, so
  // later calls neither load nor initialise again.
  static const platform::Result<CurlLibrary> loaded = [] {
    platform::Result<CurlLibrary> r = load();
    // A failed global init turns a loaded library into an error, so nobody receives functions that
    // are not ready for use.
    if (r.ok() && r->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      return platform::Result<CurlLibrary>(platform::Status(platform::Errc::other, "curl_global_init failed"));
    return r;
  }();
  if (loaded.ok()) return &loaded.value();
  // Written only on failure; on success the caller's string keeps what it held.
  if (why) *why = loaded.status().message();
  return nullptr;
}

}  // namespace zerlin::notify
