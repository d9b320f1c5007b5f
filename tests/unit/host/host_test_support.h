#pragma once
// A program folder whose host sources are fakes: a fake registry and sessions, and
// the profiles root "Users" inside the program folder.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host/fakes.h"
#include "host/sources.h"
#include "host/testing.h"
#include "platform/path.h"
#include "support/program_folder.h"

namespace zerlin::test {

// A backslash path with the system's separator.
inline std::string native(std::string p) {
  std::replace(p.begin(), p.end(), '\\', platform::path_separator());
  return p;
}

class HostTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    setup_logs("debug");
    src_.host_name = [] { return platform::Result<std::string>("pos-01"); };
    src_.registry = &reg_;
    src_.sessions = &sessions_;
    src_.profiles_root = path("Users");
    src_.appdata_subpath = "AppData\\Roaming";
    src_.files = host::real_files();
    sources_scope_.emplace(src_);
  }
  void TearDown() override {
    sources_scope_.reset();
    EXPECT_EQ(reg_.open_keys, 0) << "a registry key was left open";
    ProgramFolderTest::TearDown();
  }

  std::string appdata(const std::string& user) const {
    return platform::join_path(platform::join_path(src_.profiles_root, user), native("AppData\\Roaming"));
  }

  // Log entries written since the last call: "[LEVEL] message" lines and the
  // continuation lines of multi-line messages, without the failure details.
  std::vector<std::string> new_entries() {
    auto all = log_lines();
    std::vector<std::string> out;
    for (size_t i = seen_; i < all.size(); ++i)
      if (all[i].rfind("  ", 0) != 0) out.push_back(all[i]);
    seen_ = all.size();
    return out;
  }
  // The failure-detail lines ("  Kind: text") of the whole log.
  std::vector<std::string> detail_lines() {
    std::vector<std::string> out;
    for (const auto& l : log_lines())
      if (l.rfind("  ", 0) == 0 && l.rfind("  at ", 0) != 0) out.push_back(l);
    return out;
  }

  host::Sources src_;
  FakeRegistry reg_;
  FakeSessions sessions_;
  size_t seen_ = 0;

 private:
  std::optional<host::ScopedSourcesForTesting> sources_scope_;
};

}  // namespace zerlin::test
