/*
 * Maps the text of a SID to a Principal through a fixed table.
 */
#include "platform/file_security.h"

namespace zerlin::platform {

Principal principal_of_sid(std::string_view sid) {
  struct Known {
    std::string_view sid;
    Principal principal;
  };
  static constexpr Known known[] = {
      {"S-1-5-18", Principal::system},
      {"S-1-5-32-544", Principal::administrators},
      {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", Principal::trusted_installer},
      {"S-1-5-32-545", Principal::users},
      {"S-1-5-11", Principal::authenticated_users},
      {"S-1-1-0", Principal::everyone},
      {"S-1-3-4", Principal::owner},  // OWNER RIGHTS
      {"S-1-3-0", Principal::owner},  // CREATOR OWNER
  };
  // The whole text must match, case included: "S-1-5-32-545" gives users, while "S-1-5-32-5450"
  // and "s-1-1-0" both fall through to other.
  for (const auto& k : known)
    if (k.sid == sid) return k.principal;
  return Principal::other;
}

}  // namespace zerlin::platform
