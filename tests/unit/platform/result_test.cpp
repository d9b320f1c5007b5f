// The platform's one failure shape: portable codes from errno, std::error_code and
// Win32 codes, and the codes that real calls give for "not found", "a folder", ...
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "platform/dynlib.h"
#include "platform/fs.h"
#include "platform/launch.h"
#include "platform/result.h"
#include "platform/shared_file.h"
#include "support/program_folder.h"
#ifdef _WIN32
#include "platform/win_support.h"
#endif

namespace zerlin::platform {
namespace {

TEST(ResultTest, ValueOrFailure) {
  Result<std::string> found = "pos-01";
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, "pos-01");
  EXPECT_EQ(found.code(), Errc::ok);

  // A Status converts straight into a failed Result, so a function that returns a Result can
  // simply return the Status it got. The code and message carry over unchanged.
  Result<std::string> missing = Status(Errc::not_found, "no such key");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.code(), Errc::not_found);
  EXPECT_EQ(missing.message(), "no such key");
  EXPECT_EQ(missing.value_or("hostname"), "hostname");

  // A value that is itself "nothing" is still a success.
  Result<std::optional<std::string>> no_user = std::nullopt;
  // There are two layers to read: ok() tells whether the call worked, has_value() whether it had
  // anything to give. The arrow reaches the optional, not the string inside it.
  ASSERT_TRUE(no_user.ok());
  EXPECT_FALSE(no_user->has_value());

  // A value that only moves.
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(7);
  ASSERT_TRUE(owned.ok());
  // std::move is needed because a unique_ptr cannot be copied: only an rvalue Result lets the
  // pointer move out into taken.
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 7);
}

#if !defined(NDEBUG) && GTEST_HAS_DEATH_TEST
// Reading the value of a failed result is the caller's fault: every accessor stops a
// build that keeps assertions, instead of handing out an empty value.
TEST(ResultDeathTest, AccessorsOfAFailedResultAssert) {
  // This style runs the test program again for each death statement, so everything above that
  // statement runs again in the child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Result<std::string> missing = Status(Errc::not_found, "no such key");
  // The const reference and the temporary from failed() select other overloads than missing does,
  // so the const and rvalue accessors are tested as well.
  const Result<std::string>& seen = missing;
  // EXPECT_DEATH searches the child's stderr for this pattern, so the assertion has to print this
  // phrase, and a crash for another reason does not pass.
  const char* const kFault = "the value of a failed Result";
  auto failed = [] { return Result<std::string>(Status(Errc::other, "refused")); };
  EXPECT_DEATH((void)missing.value(), kFault);
  EXPECT_DEATH((void)seen.value(), kFault);
  EXPECT_DEATH((void)failed().value(), kFault);
  EXPECT_DEATH((void)*missing, kFault);
  EXPECT_DEATH((void)*seen, kFault);
  EXPECT_DEATH((void)*failed(), kFault);
  EXPECT_DEATH((void)missing->size(), kFault);
  EXPECT_DEATH((void)seen->size(), kFault);
  // The same accessors of a success read its value.
  Result<std::string> found = "pos-01";
  EXPECT_EQ(found->size(), 6u);
  EXPECT_EQ(std::move(found).value(), "pos-01");
}
#endif

TEST(ResultTest, StatusContextAndPrinting) {
  EXPECT_TRUE(Status().ok());
  Status refused(Errc::access_denied, "Access is denied. (code 5)");
  // Context goes in front, parted by ": ", and the code stays. The result is a new Status: refused
  // is printed below with its old message.
  Status in_context = refused.with_context("cannot delete 'date'");
  EXPECT_EQ(in_context.code(), Errc::access_denied);
  EXPECT_EQ(in_context.message(), "cannot delete 'date': Access is denied. (code 5)");
  // Adding context to a success leaves it a success, so a caller can add it without testing ok()
  // first.
  EXPECT_TRUE(Status().with_context("unused").ok());
  std::ostringstream shown;
  shown << refused << " / " << Status();
  EXPECT_EQ(shown.str(), "access denied: Access is denied. (code 5) / ok");
}

TEST(ResultTest, CodesFromErrno) {
  struct Case {
    int err;
    Errc code;
  };
  // Several errno values share one code: EACCES, EPERM and EROFS all become access_denied. EIO has
  // no code of its own here and gives Errc::other.
  const Case cases[] = {
      {ENOENT, Errc::not_found},         {EEXIST, Errc::already_exists},    {EACCES, Errc::access_denied},
      {EPERM, Errc::access_denied},      {EROFS, Errc::access_denied},      {EBUSY, Errc::sharing_violation},
      {EISDIR, Errc::is_a_directory},    {ENOTDIR, Errc::not_a_directory},  {ENOSPC, Errc::no_space},
      {EINVAL, Errc::invalid_argument},  {ENAMETOOLONG, Errc::invalid_argument},
      {ENOSYS, Errc::unsupported},       {EIO, Errc::other},                {0, Errc::ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    // Values of generic_category are errno values, so the same number must give the same code on
    // both ways in.
    EXPECT_EQ(errc_from_errno(c.err), c.code);
    EXPECT_EQ(errc_from_error_code(std::error_code(c.err, std::generic_category())), c.code);
  }
  Status s = status_from_errno(ENOENT, "cannot open 'service.json'");
  EXPECT_EQ(s.code(), Errc::not_found);
  // rfind from position 0 can match only at the start, so this is a prefix test. The rest is the
  // system's own text, which differs between platforms.
  EXPECT_EQ(s.message().rfind("cannot open 'service.json': ", 0), 0u) << s.message();
  // The bare conversion maps 0 to ok, as the table shows. status_from_errno reports something that
  // has already failed, so there 0 must not turn into a success.
  EXPECT_FALSE(status_from_errno(0).ok()) << "a failure without errno is still a failure";
  EXPECT_FALSE(status_from_error_code(std::error_code(), "x").ok());
}

#ifdef _WIN32
TEST(ResultTest, CodesFromWin32) {
  struct Case {
    DWORD code;
    Errc errc;
  };
  // A missing file, path, service or module all give not_found, so a caller needs one test
  // whichever API it used.
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, Errc::not_found},        {ERROR_PATH_NOT_FOUND, Errc::not_found},
      {ERROR_SERVICE_DOES_NOT_EXIST, Errc::not_found}, {ERROR_MOD_NOT_FOUND, Errc::not_found},
      {ERROR_ACCESS_DENIED, Errc::access_denied},      {ERROR_SHARING_VIOLATION, Errc::sharing_violation},
      {ERROR_ALREADY_EXISTS, Errc::already_exists},    {ERROR_SERVICE_EXISTS, Errc::already_exists},
      {ERROR_NO_MORE_ITEMS, Errc::no_more_items},      {ERROR_DISK_FULL, Errc::no_space},
      {ERROR_INVALID_NAME, Errc::invalid_argument},    {ERROR_CALL_NOT_IMPLEMENTED, Errc::unsupported},
      {ERROR_GEN_FAILURE, Errc::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(win::errc_from_win32(c.code), c.errc);
  }
  Status s = win::status_from_win32(ERROR_ACCESS_DENIED, "RegOpenKeyEx");
  EXPECT_EQ(s.code(), Errc::access_denied);
  // Windows words the middle of the message in its display language, so only the context in front
  // and the number are compared.
  EXPECT_EQ(s.message().rfind("RegOpenKeyEx: ", 0), 0u) << s.message();
  EXPECT_NE(s.message().find("(code 5)"), std::string::npos) << s.message();
}
#endif

// What the real calls give, so that callers may test the code.
class PlatformCodesTest : public test::ProgramFolderTest {};

TEST_F(PlatformCodesTest, SharedFileOpen) {
  SharedFile f;
  Status missing = f.open(path("нет.log"));
  EXPECT_EQ(missing.code(), Errc::not_found) << missing;
  EXPECT_NE(missing.message().find(": '" + path("нет.log") + "'"), std::string::npos) << missing;
  EXPECT_FALSE(f.is_open());

  // The file is written only so that its folder exists; the open below is tried on the folder
  // itself.
  write_file("folder/x", "");
  Status folder = f.open(path("folder"));
  EXPECT_FALSE(folder.ok());
#ifdef _WIN32
  // Windows answers an attempt to open a folder as a file with "access denied", so a caller cannot
  // count on is_a_directory from open() on both platforms.
  EXPECT_EQ(folder.code(), Errc::access_denied) << folder;
#else
  EXPECT_EQ(folder.code(), Errc::is_a_directory) << folder;
#endif

  write_file("журнал.log", "abc");
  ASSERT_TRUE(f.open(path("журнал.log")).ok());
  char buf[8];
  // The Result holds the number of bytes read, here 3 of 8. The buffer gets no terminator that
  // could be relied on, so the string is built from that count.
  auto got = f.read(buf, sizeof buf);
  ASSERT_TRUE(got.ok()) << got;
  EXPECT_EQ(std::string(buf, *got), "abc");
  // The end of the file is a success with 0 bytes, not a failure, so a reading loop has to test
  // for both.
  got = f.read(buf, sizeof buf);
  ASSERT_TRUE(got.ok()) << got;
  EXPECT_EQ(*got, 0u) << "the end of the file";
  f.close();
  EXPECT_EQ(f.read(buf, sizeof buf).code(), Errc::invalid_argument) << "a closed file";
}

TEST_F(PlatformCodesTest, ReplaceFileAtomically) {
  ASSERT_TRUE(replace_file_atomically(path("данные.json"), "{}").ok());
  EXPECT_EQ(read_file("данные.json"), "{}");
  ASSERT_TRUE(replace_file_atomically(path("данные.json"), "").ok()) << "an empty file";
  EXPECT_EQ(read_file("данные.json"), "");
  // The target's folder has to exist already: it is not created, and the caller gets not_found.
  Status no_folder = replace_file_atomically(path("нет/данные.json"), "{}");
  EXPECT_EQ(no_folder.code(), Errc::not_found) << no_folder;
}

TEST_F(PlatformCodesTest, LaunchAndLoadFailures) {
  Status missing = launch_detached({path("нет.bat"), path("")});
  EXPECT_EQ(missing.code(), Errc::not_found) << missing;
  write_file("updater/x", "");
  Status folder = launch_detached({path("updater"), path("")});
  // Unlike SharedFile::open, launching a folder gives is_a_directory on Windows as well.
  EXPECT_EQ(folder.code(), Errc::is_a_directory) << folder;

  auto lib = DynamicLibrary::load(path("нет.dll"));
  // Only the failure and some message are required. The code is left open, since a loader such as
  // dlopen reports text and no errno.
  EXPECT_FALSE(lib.ok());
  EXPECT_FALSE(lib.message().empty());
}

#ifdef _WIN32
TEST_F(PlatformCodesTest, ABatchPathCmdWouldMisreadIsRefusedBeforeAnythingStarts) {
  // The batch file does exist, so the refusal can only come from its path: cmd reads a percent
  // sign as the mark of a variable.
  write_file("100%/run.bat", "@echo off\r\n");
  Status refused = launch_detached({path("100%/run.bat"), path("100%")});
  EXPECT_EQ(refused.code(), Errc::invalid_argument) << refused;
}
#endif

}  // namespace
}  // namespace zerlin::platform
