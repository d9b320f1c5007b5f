#pragma once
// libcurl's functions, as the transfer calls them. Windows links curl into the
// program. Linux loads libcurl.so.4 the first time it is needed: the driver host is
// this same program, started for every collection, and the thirty libraries that
// libcurl brings would double what each start costs, for a process that never sends
// a notice.
#include <curl/curl.h>

#include <string>

namespace zerlin::notify {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_escape) easy_escape;
  decltype(&::curl_free) free;
  decltype(&::curl_version_info) version_info;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_multi_cleanup) multi_cleanup;
};

// The functions, with curl_global_init done once; nullptr when the library cannot
// be loaded, and then `why` (when given) says why. Loaded once per process, and
// never unloaded.
const CurlLibrary* curl_library(std::string* why = nullptr);

}  // namespace zerlin::notify
