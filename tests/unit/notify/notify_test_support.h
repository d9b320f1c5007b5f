#pragma once
// Shared pieces of the notifier's tests: the fixture folder.
#include <string>

namespace zerlin::test {

inline std::string notify_fixture(const std::string& name) {
  return std::string(ZERLIN_TEST_FIXTURES) + "/notify/" + name;
}

}  // namespace zerlin::test
