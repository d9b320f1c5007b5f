/*
 * Carries text and errors between Win32 and the portable code: UTF-16 to UTF-8 and back, error
 * codes to Errc and Status, and open handles to plain paths. The text conversions each call the
 * system twice, first for the size and then for the content. status_from_win32 joins the two views
 * of an error, the Errc that code can branch on and the text with its number from error_text,
 * which itself goes through narrow.
 */
#include "platform/win_support.h"

namespace zerlin::platform::win {

// Flags 0 in both conversions: a malformed sequence becomes U+FFFD instead of failing
// the whole text, so a path or message from outside is never lost on the way.
std::wstring widen(std::string_view utf8) {
  // The system call treats a length of 0 as an error, so empty text is answered before it; the
  // other two conversions do the same.
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

Result<std::string> narrow_strict(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  // The flag makes the sizing call fail on an unpaired surrogate, so bad text is refused before
  // anything is allocated.
  int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return Status(Errc::invalid_argument, "the text is not valid UTF-16 (an unpaired surrogate)");
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::string error_text(DWORD code) {
  wchar_t* buf = nullptr;
  // ALLOCATE_BUFFER: the system sizes the text; IGNORE_INSERTS: a text with %1 places
  // would otherwise read arguments that are not there; language 0: the one the
  // system picks for this user.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text = narrow(std::wstring_view(buf, n));
    // System messages usually end with a line break, which would split a log line or stand before
    // the code number.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
  }
  // The system allocated this buffer with LocalAlloc, so it goes back through LocalFree once the
  // text has been copied.
  if (buf) ::LocalFree(buf);
  // A code the system has no text for still gives a usable message, such as "(code 12345)",
  // without a leading space.
  return text + (text.empty() ? "" : " ") + "(code " + std::to_string(code) + ")";
}

std::wstring final_path(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  // The second attempt is for a path longer than the first buffer. If the path has grown again by
  // then, the result is empty rather than a cut path.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    // On success n leaves out the terminating null, and on a short buffer it includes it. A path
    // of 300 characters first gives 301, then 300 with a buffer of 301, which passes this test.
    if (n < buf.size()) {
      buf.resize(n);
      // This prefix is tested first because it also begins with "\\?\". Its 8 characters give way
      // to two backslashes: "\\?\UNC\server\share\b" becomes "\\server\share\b".
      if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + buf.substr(8);
      if (buf.rfind(L"\\\\?\\", 0) == 0) return buf.substr(4);
      return buf;
    }
    buf.assign(n, L'\0');  // n holds the size needed
  }
  return {};
}

// Several Win32 codes share one portable value, so a caller that must tell them apart needs the
// original code. A code not listed becomes other, and its number survives in the message of
// status_from_win32.
Errc errc_from_win32(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return Errc::ok;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
    case ERROR_MOD_NOT_FOUND:
    case ERROR_SERVICE_DOES_NOT_EXIST:
    case ERROR_NONE_MAPPED: return Errc::not_found;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_SERVICE_EXISTS: return Errc::already_exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_WRITE_PROTECT: return Errc::access_denied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return Errc::sharing_violation;
    case ERROR_DIRECTORY: return Errc::not_a_directory;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return Errc::no_space;
    case ERROR_NO_MORE_ITEMS:
    case ERROR_NO_MORE_FILES: return Errc::no_more_items;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_EXE_FORMAT: return Errc::invalid_argument;
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED: return Errc::unsupported;
    default: return Errc::other;
  }
}

Status status_from_win32(DWORD code, const std::string& context) {
  Errc errc = errc_from_win32(code);
  if (errc == Errc::ok) errc = Errc::other;  // a failure reported without a code is still a failure
  std::string text = error_text(code);
  return Status(errc, context.empty() ? text : context + ": " + text);
}

}  // namespace zerlin::platform::win
