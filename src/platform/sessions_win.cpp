/*
 * Lists the Terminal Services sessions and finds the account name behind a session id. The name is
 * reached in steps: session id to user token, token to SID, SID to account name, then to a narrow
 * string. A failing system call ends the path with a status that names it. The object holds no
 * state, so one shared instance serves all callers.
 */
#include "platform/win_support.h"
// after <windows.h>
#include <wtsapi32.h>

#include <vector>

#include "platform/sessions.h"

namespace zerlin::platform {
namespace {

class WinSessions final : public Sessions {
 public:
  Result<std::vector<Session>> enumerate() override {
    WTS_SESSION_INFOW* info = nullptr;
    DWORD count = 0;
    // Reserved 0 and version 1: the only values the call accepts.
    if (!::WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count))
      return win::last_error_status("WTSEnumerateSessions");
    // Copied out because the array belongs to the system and is released before returning.
    std::vector<Session> sessions;
    for (DWORD i = 0; i < count; ++i)
      sessions.push_back({static_cast<std::uint32_t>(info[i].SessionId), info[i].State == WTSActive});
    ::WTSFreeMemory(info);
    return sessions;
  }

  Result<std::optional<std::string>> user_of(std::uint32_t id) override {
    win::ScopedKernelHandle token;
    if (!::WTSQueryUserToken(static_cast<ULONG>(id), token.out())) return win::last_error_status("WTSQueryUserToken");
    if (!token) return std::optional<std::string>();

    // The first call asks for the size only, and fails doing so.
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return win::last_error_status("GetTokenInformation");
    // The size is in bytes and larger than TOKEN_USER itself, since the SID is stored behind the
    // structure in the same block.
    std::vector<BYTE> buf(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size))
      return win::last_error_status("GetTokenInformation");
    // Points into buf, so buf must stay alive and unchanged until the last lookup.
    PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;

    DWORD name_len = 0, domain_len = 0;
    SID_NAME_USE use;
    ::LookupAccountSidW(nullptr, sid, nullptr, &name_len, nullptr, &domain_len, &use);
    if (name_len == 0) return win::last_error_status("LookupAccountSid");
    // The sizing call counts the terminating NUL: for "anna" name_len is 5 here, and 4 after the
    // second call, hence the resize.
    std::wstring name(name_len, L'\0');
    // The domain is looked up only because the call returns it as well; it is then dropped.
    std::wstring domain(domain_len ? domain_len : 1, L'\0');
    if (!::LookupAccountSidW(nullptr, sid, name.data(), &name_len, domain.data(), &domain_len, &use))
      return win::last_error_status("LookupAccountSid");
    name.resize(name_len);  // on success the length excludes the terminating NUL
    auto text = win::narrow_strict(name);
    if (!text.ok()) return text.status().with_context("the account name of session " + std::to_string(id));
    return std::optional<std::string>(std::move(*text));
  }
};

}  // namespace

Sessions& system_sessions() {
  static WinSessions s;
  return s;
}

}  // namespace zerlin::platform
