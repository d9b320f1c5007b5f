#pragma once
// Shared pieces of the notifier's tests: a clock that records its sleeps, the
// credentials-key environment variable, and the fixture folder.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace zerlin::test {

inline std::string notify_fixture(const std::string& name) {
  return std::string(ZERLIN_TEST_FIXTURES) + "/notify/" + name;
}

// Records every sleep instead of sleeping.
class RecordingClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { sleeps.push_back(d); }
  platform::WaitResult wait(platform::StopEvent&, std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    return platform::WaitResult::timed_out;
  }
  std::vector<std::chrono::milliseconds> sleeps;
};

// Sets (or with nullopt removes) ZERLIN_FERNET_KEY for the life of the object.
class KeyEnvironment {
 public:
  explicit KeyEnvironment(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("ZERLIN_FERNET_KEY")) old_ = old;
    set(value);
  }
  ~KeyEnvironment() { set(old_); }
  KeyEnvironment(const KeyEnvironment&) = delete;
  KeyEnvironment& operator=(const KeyEnvironment&) = delete;

 private:
  static void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s("ZERLIN_FERNET_KEY", value ? value->c_str() : "");
#else
    if (value)
      setenv("ZERLIN_FERNET_KEY", value->c_str(), 1);
    else
      unsetenv("ZERLIN_FERNET_KEY");
#endif
  }
  std::optional<std::string> old_;
};

}  // namespace zerlin::test
