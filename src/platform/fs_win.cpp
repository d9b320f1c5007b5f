#include "platform/fs.h"

#include "platform/win_support.h"

#include <algorithm>
#include <random>

namespace zerlin::platform {

char path_separator() { return '\\'; }

bool is_absolute_path(std::string_view p) {
  if (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) return true;
  return p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');
}

std::string replace_file_atomically(const std::string& target, std::string_view bytes) {
  std::random_device rd;
  std::wstring wtarget = win::widen(target);
  std::wstring wtmp = wtarget + L".tmp-" + std::to_wstring(rd());
  win::ScopedKernelHandle h(::CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return win::last_error_text();
  auto fail = [&](DWORD err) {
    h.reset();
    ::DeleteFileW(wtmp.c_str());
    return win::error_text(err);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h.get(), bytes.data() + done, chunk, &written, nullptr)) return fail(::GetLastError());
    done += written;
  }
  if (!::FlushFileBuffers(h.get())) return fail(::GetLastError());
  h.reset();
  if (!::MoveFileExW(wtmp.c_str(), wtarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD err = ::GetLastError();
    ::DeleteFileW(wtmp.c_str());
    return win::error_text(err);
  }
  return {};
}

}  // namespace zerlin::platform
