/*
 * Finds the direct children of the current process by comparing parent ids, over a process
 * snapshot on Windows and over the stat files in /proc elsewhere; grandchildren are not reported.
 */
#include "support/child_processes.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#endif

namespace zerlin::test {

std::vector<std::uint32_t> live_children() {
  std::vector<std::uint32_t> out;
#ifdef _WIN32
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
    if (entry.th32ParentProcessID == self && entry.th32ProcessID != self) out.push_back(entry.th32ProcessID);
  ::CloseHandle(snapshot);
#else
  const std::string self = std::to_string(getpid());
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    // Entries of /proc that are not processes have no readable stat line, and a process may end
    // between the listing and this read; both are skipped.
    if (!stat || !std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold blanks and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // Reading starts after the last parenthesis: "12 (a) b) S 7 ..." leaves " S 7 ...", giving
    // state S and parent 7.
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self) out.push_back(static_cast<std::uint32_t>(std::stoul(e.path().filename().string())));
  }
#endif
  return out;
}

}  // namespace zerlin::test
