#pragma once
// Sets (or, with nullopt, removes) an environment variable of this process for the
// life of the object, and puts back what was there before.
#include <optional>
#include <string>

namespace zerlin::test {

class EnvGuard {
 public:
  EnvGuard(const char* name, const std::optional<std::string>& value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // A new value while the guard holds the variable.
  void set(const std::optional<std::string>& value);

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace zerlin::test
