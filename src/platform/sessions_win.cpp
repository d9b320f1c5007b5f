#include "platform/win_support.h"
// after <windows.h>
#include <wtsapi32.h>

#include <vector>

#include "platform/sessions.h"

namespace zerlin::platform {
namespace {

class WinSessions final : public Sessions {
 public:
  SessionList enumerate() override {
    SessionList out;
    WTS_SESSION_INFOW* info = nullptr;
    DWORD count = 0;
    if (!::WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count)) {
      out.error = "WTSEnumerateSessions: " + win::last_error_text();
      return out;
    }
    for (DWORD i = 0; i < count; ++i)
      out.sessions.push_back({static_cast<std::uint32_t>(info[i].SessionId), info[i].State == WTSActive});
    ::WTSFreeMemory(info);
    return out;
  }

  SessionUser user_of(std::uint32_t id) override {
    SessionUser out;
    win::ScopedKernelHandle token;
    if (!::WTSQueryUserToken(static_cast<ULONG>(id), token.out())) {
      out.error = "WTSQueryUserToken: " + win::last_error_text();
      return out;
    }
    if (!token) return out;

    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) {
      out.error = "GetTokenInformation: " + win::last_error_text();
      return out;
    }
    std::vector<BYTE> buf(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) {
      out.error = "GetTokenInformation: " + win::last_error_text();
      return out;
    }
    PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;

    DWORD name_len = 0, domain_len = 0;
    SID_NAME_USE use;
    ::LookupAccountSidW(nullptr, sid, nullptr, &name_len, nullptr, &domain_len, &use);
    if (name_len == 0) {
      out.error = "LookupAccountSid: " + win::last_error_text();
      return out;
    }
    std::wstring name(name_len, L'\0');
    std::wstring domain(domain_len ? domain_len : 1, L'\0');
    if (!::LookupAccountSidW(nullptr, sid, name.data(), &name_len, domain.data(), &domain_len, &use)) {
      out.error = "LookupAccountSid: " + win::last_error_text();
      return out;
    }
    name.resize(name_len);  // on success the length excludes the terminating NUL
    out.account = win::narrow(name);
    return out;
  }
};

}  // namespace

Sessions& system_sessions() {
  static WinSessions s;
  return s;
}

}  // namespace zerlin::platform
