// The failure kinds of the log details: one table of names, and the kind of each
// exception type and of a failed platform call.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ios>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>

#include "base/utf8.h"
#include "collector/driver.h"
#include "logging/failure.h"
#include "platform/result.h"
#include "settings/store.h"
#include "validation/log_scan.h"

namespace zerlin::logging {
namespace {

TEST(FailureKindTest, EveryKindHasItsOwnName) {
  std::set<std::string> names;
  // The loop relies on os_error being the first kind, exception the last, and the values between
  // them having no gaps. A kind added outside that range would not be checked here.
  for (int k = static_cast<int>(FailureKind::os_error); k <= static_cast<int>(FailureKind::exception); ++k) {
    std::string name = failure_kind_name(static_cast<FailureKind>(k));
    SCOPED_TRACE(name);
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(names.insert(name).second) << "two kinds share the name";
  }
  // The names the log has always shown.
  EXPECT_STREQ(failure_kind_name(FailureKind::os_error), "OSError");
  EXPECT_STREQ(failure_kind_name(FailureKind::key_error), "KeyError");
  EXPECT_STREQ(failure_kind_name(FailureKind::type_error), "TypeError");
  EXPECT_STREQ(failure_kind_name(FailureKind::runtime_error), "RuntimeError");
  EXPECT_STREQ(failure_kind_name(FailureKind::invalid_token), "InvalidToken");
  EXPECT_STREQ(failure_kind_name(FailureKind::connection_error), "ConnectionError");
  EXPECT_STREQ(failure_kind_name(FailureKind::json_decode_error), "JSONDecodeError");
  EXPECT_STREQ(failure_kind_name(FailureKind::attribute_error), "AttributeError");
}

// Throws the case's exception and returns the details current_failure gives for it.
Failure caught(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    // Has to be called while the exception is being handled, since it is given no argument and
    // looks at the current one. The place it reports is this call and not the throw, so even
    // exceptions raised inside a library are expected to name this test file.
    return current_failure();
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

// A missing JSON member and a JSON index past the end arrive as the same library type,
// json::out_of_range, yet must give KeyError and IndexError. The C++ type alone cannot tell these
// two cases apart.
TEST(FailureKindTest, ExceptionsByType) {
  using json = nlohmann::json;
  struct Case {
    const char* name;
    std::function<void()> thrower;
    const char* kind;
    const char* text;  // nullptr: not compared (the library's own wording)
  };
  // Many of these types derive from one another: filesystem_error and ios_base::failure from
  // system_error, and that, like overflow_error and range_error, from runtime_error. The more
  // derived type has to be recognised first, or the file system case would come out as
  // RuntimeError. range_error has no kind of its own and takes that of its base; a bare
  // logic_error falls through to Exception, although invalid_argument and out_of_range, which
  // derive from it, have their own kinds.
  const Case cases[] = {
      {"file system", [] {
         throw std::filesystem::filesystem_error("status", std::make_error_code(std::errc::permission_denied));
       }, "OSError", nullptr},
      {"system error", [] { throw std::system_error(std::make_error_code(std::errc::no_space_on_device)); },
       "OSError", nullptr},
      {"stream", [] { throw std::ios_base::failure("cannot read"); }, "OSError", nullptr},
      {"store", [] { throw settings::StoreError("cannot open 'service.json'"); }, "OSError",
       "cannot open 'service.json'"},
      {"log scan", [] { throw validation::ScanError("the log cannot be read"); }, "OSError", "the log cannot be read"},
      {"driver", [] { throw collector::DriverError("cannot load the driver"); }, "OSError", "cannot load the driver"},
      {"text not UTF-8", [] { to_wide("\xff"); }, "ValueError", nullptr},
      {"invalid argument", [] { throw std::invalid_argument("hour must be in 0..23: '24:00'"); }, "ValueError",
       "hour must be in 0..23: '24:00'"},
      {"out of range", [] { throw std::out_of_range("no entry 3"); }, "IndexError", "no entry 3"},
      {"overflow", [] { throw std::overflow_error("too big"); }, "OverflowError", "too big"},
      {"runtime error", [] { throw std::runtime_error("Сбой"); }, "RuntimeError", "Сбой"},
      {"other runtime error", [] { throw std::range_error("range"); }, "RuntimeError", "range"},
      {"no memory", [] { throw std::bad_alloc(); }, "MemoryError", nullptr},
      {"JSON type", [] { json(1).get<std::string>(); }, "TypeError", nullptr},
      {"JSON parse", [] { json::parse("{").clear(); }, "JSONDecodeError", nullptr},
      {"JSON missing member", [] { (void)json::object().at("chat_id"); }, "KeyError", nullptr},
      {"JSON index", [] { (void)json::array().at(2); }, "IndexError", nullptr},
      {"kinded", [] { throw KindedError(FailureKind::connection_error, "GET: timeout"); }, "ConnectionError",
       "GET: timeout"},
      {"logic error", [] { throw std::logic_error("bug"); }, "Exception", "bug"},
      {"not an exception", [] { throw 42; }, "Exception", "unknown failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Failure f = caught(c.thrower);
    EXPECT_STREQ(failure_kind_name(f.kind), c.kind);
    if (c.text) {
      EXPECT_EQ(f.text, c.text);
    }
    EXPECT_NE(f.where.find("failure_test.cpp:"), std::string::npos) << f.where;
  }
}

TEST(FailureKindTest, FailedPlatformCallIsAnOSErrorWithItsMessage) {
  const platform::Status refused(platform::Errc::access_denied, "Access is denied. (code 5)");
  Failure f = failure_of(refused);
  EXPECT_EQ(f.kind, FailureKind::os_error);
  EXPECT_EQ(f.text, "Access is denied. (code 5)");
  // Found at position 0, so the place starts with the bare file name and no folder of the build
  // machine gets into the log.
  EXPECT_EQ(f.where.rfind("failure_test.cpp:", 0), 0u) << f.where;
}

TEST(FailureKindTest, WhereIsTheCallersPlace) {
  // The expected number is that of the next line, so the call to failure() must stay directly
  // below this one; anything put between them breaks the test.
  const int line = __LINE__ + 1;
  Failure f = failure(FailureKind::key_error, "'chat_id'");
  EXPECT_EQ(f.where.rfind("failure_test.cpp:" + std::to_string(line) + " (", 0), 0u) << f.where;
  EXPECT_EQ(f.text, "'chat_id'");
}

// Without a document the text is just the quoted member; with one it reads "document has no
// 'member'". The shape is appended as given, so its leading space is the caller's to supply. The
// kind is KeyError unless another is passed.
TEST(FailureKindTest, MissingMemberIsAKeyErrorNamingIt) {
  struct Case {
    const char* name;
    KindedError made;
    FailureKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"a member alone", missing_member("", "chat_id"), FailureKind::key_error, "'chat_id'"},
      {"a member of a document", missing_member("service.json", "fiscals"), FailureKind::key_error,
       "service.json has no 'fiscals'"},
      {"with its shape", missing_member("service.json", "service", " object"), FailureKind::key_error,
       "service.json has no 'service' object"},
      {"a kind of its own", missing_member("validation_fn", "logs_dir", {}, FailureKind::runtime_error),
       FailureKind::runtime_error, "validation_fn has no 'logs_dir'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.made.kind(), c.kind);
    EXPECT_STREQ(c.made.what(), c.text);
    // Logged as it is, or thrown and caught: the same kind and text.
    const Failure logged = failure_of(c.made);
    // Throws a copy of the const case, so the kind has to survive copying and being caught as an
    // unknown exception. The places of the two failures are not compared, because one is taken
    // here and the other in caught().
    const Failure thrown = caught([&] { throw c.made; });
    EXPECT_EQ(logged.kind, c.kind);
    EXPECT_EQ(thrown.kind, c.kind);
    EXPECT_EQ(logged.text, c.text);
    EXPECT_EQ(thrown.text, c.text);
  }
}

}  // namespace
}  // namespace zerlin::logging
