#include "support/env_guard.h"

#include <cstdlib>

#include "platform/path.h"

namespace zerlin::test {
namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // The wide form, so that a Cyrillic path reaches the variable unchanged; an empty
  // value removes the variable.
  std::wstring wname(name.begin(), name.end());
  ::_wputenv_s(wname.c_str(), value ? platform::to_path(*value).wstring().c_str() : L"");
#else
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
#endif
}

}  // namespace

EnvGuard::EnvGuard(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  put(name_, value);
}

EnvGuard::~EnvGuard() { put(name_, old_); }

void EnvGuard::set(const std::optional<std::string>& value) { put(name_, value); }

}  // namespace zerlin::test
