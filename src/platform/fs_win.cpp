#include "platform/fs.h"

#include "platform/win_support.h"

#include <algorithm>
#include <random>

namespace zerlin::platform {

PathStyle native_path_style() { return PathStyle::windows; }

Status replace_file_atomically(const std::string& target, std::string_view bytes) {
  std::random_device rd;
  std::wstring wtarget = win::widen(target);
  std::wstring wtmp = wtarget + L".tmp-" + std::to_wstring(rd());
  // Share mode 0: nobody reads the temporary while it is half written; CREATE_NEW:
  // a name that already exists is someone else's file, never written into.
  win::ScopedKernelHandle h(::CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return win::last_error_status();
  auto fail = [&](DWORD err) {
    h.reset();
    ::DeleteFileW(wtmp.c_str());
    return win::status_from_win32(err);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count; 1 GiB per call stays far below its limit.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h.get(), bytes.data() + done, chunk, &written, nullptr)) return fail(::GetLastError());
    done += written;
  }
  // The data reaches the disk before the rename does: a crash leaves the old or the new file.
  if (!::FlushFileBuffers(h.get())) return fail(::GetLastError());
  h.reset();
  // WRITE_THROUGH: the call returns once the rename itself is on the disk.
  if (!::MoveFileExW(wtmp.c_str(), wtarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD err = ::GetLastError();
    ::DeleteFileW(wtmp.c_str());
    return win::status_from_win32(err);
  }
  return {};
}

}  // namespace zerlin::platform
