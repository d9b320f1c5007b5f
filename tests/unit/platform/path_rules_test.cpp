// The path and command-interpreter rules of both systems, checked on whichever
// system runs the tests.
#include <gtest/gtest.h>

#include "platform/launch.h"
#include "platform/path.h"

namespace zerlin::platform {
namespace {

TEST(PathRulesTest, Absoluteness) {
  struct Case {
    const char* path;
    bool windows;  // absolute by the Windows rules
    bool posix;    // absolute by the POSIX rules
  };
  const Case cases[] = {
      {"C:\\Program Files\\iiko", true, false},
      {"C:/Program Files/iiko", true, false},
      {"d:\\", true, false},
      {"C:", false, false},  // a drive without its root: relative to that drive's folder
      {"C:iiko", false, false},
      {"\\\\server\\share\\updater.bat", true, false},
      {"//server/share", true, true},
      {"\\iiko", false, false},  // rooted, but on which drive depends on the working folder
      {"/opt/zerlin", false, true},
      {"/", false, true},
      {"logs", false, false},
      {"..\\logs", false, false},
      {"", false, false},
      {"C:\\Пользователи\\Пётр", true, false},
      {"/home/пётр", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_absolute_path(c.path, PathStyle::windows), c.windows);
    EXPECT_EQ(is_absolute_path(c.path, PathStyle::posix), c.posix);
  }
}

TEST(PathRulesTest, Joining) {
  struct Case {
    const char* a;
    const char* b;
    PathStyle style;
    const char* joined;
  };
  const Case cases[] = {
      {"C:\\zerlin", "logs", PathStyle::windows, "C:\\zerlin\\logs"},
      {"C:\\zerlin", "updater\\run.bat", PathStyle::windows, "C:\\zerlin\\updater\\run.bat"},
      {"C:\\zerlin", "", PathStyle::windows, "C:\\zerlin\\"},  // an empty part adds only the separator
      {"C:\\zerlin", "D:\\x.json", PathStyle::windows, "D:\\x.json"},  // an absolute part stands alone
      {"C:\\zerlin", "\\\\nas\\logs", PathStyle::windows, "\\\\nas\\logs"},
      {"C:\\zerlin", "/opt/x", PathStyle::windows, "C:\\zerlin\\/opt/x"},  // not absolute on Windows
      {"C:\\Касса", "журнал.log", PathStyle::windows, "C:\\Касса\\журнал.log"},
      {"/opt/zerlin", "logs", PathStyle::posix, "/opt/zerlin/logs"},
      {"/opt/zerlin", "", PathStyle::posix, "/opt/zerlin/"},
      {"/opt/zerlin", "/x.json", PathStyle::posix, "/x.json"},
      {"/opt/zerlin", "D:\\x.json", PathStyle::posix, "/opt/zerlin/D:\\x.json"},  // not absolute on POSIX
      {"", "logs", PathStyle::posix, "/logs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " + " + c.b);
    EXPECT_EQ(join_path(c.a, c.b, c.style), c.joined);
  }
  EXPECT_EQ(path_separator(PathStyle::windows), '\\');
  EXPECT_EQ(path_separator(PathStyle::posix), '/');
}

TEST(PathRulesTest, TheNativeStyleIsTheDefault) {
  const PathStyle native = native_path_style();
#ifdef _WIN32
  EXPECT_EQ(native, PathStyle::windows);
#else
  EXPECT_EQ(native, PathStyle::posix);
#endif
  EXPECT_EQ(path_separator(), path_separator(native));
  for (const char* p : {"C:\\x", "/x", "\\\\s\\x", "x"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(is_absolute_path(p), is_absolute_path(p, native));
    EXPECT_EQ(join_path("a", p), join_path("a", p, native));
  }
}

TEST(BatchScriptRulesTest, WhatRunsThroughTheInterpreter) {
  struct Case {
    const char* path;
    bool batch;
  };
  const Case cases[] = {
      {"C:\\zerlin\\updater\\updater.bat", true}, {"reboot.CMD", true},   {"run.Bat", true},
      {"C:\\zerlin\\updater.exe", false},         {"batch", false},       {"x.bat.txt", false},
      {"C:\\a.bat\\updater", false},              {".bat", true},         {"", false},
      {"/opt/zerlin/reboot.bat", true},           {"скрипт.cmd", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_batch_script(c.path), c.batch);
  }
}

TEST(BatchScriptRulesTest, WhatTheCommandInterpreterWouldMisread) {
  struct Case {
    const char* path;
    bool refused_on_windows;
  };
  const Case cases[] = {
      {"C:\\zerlin\\updater\\updater.bat", false},
      {"C:\\Program Files (x86)\\iiko\\run me.bat", false},   // blanks and parentheses stay in the quotes
      {"C:\\a&b|c<d>e^f\\run.bat", false},                     // so do &|<>^
      {"C:\\Касса №1\\перезагрузка.bat", false},
      {"C:\\100%\\run.bat", true},                             // %...% is expanded even inside quotes
      {"C:\\%PATH%\\run.bat", true},
      {"C:\\say \"hi\"\\run.bat", true},                       // a quote would end the quoted path
      {"C:\\a\rb\\run.bat", true},
      {"C:\\a\nb\\run.bat", true},                             // a line break ends the command
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Status windows = check_batch_script_path(c.path, PathStyle::windows);
    EXPECT_EQ(!windows.ok(), c.refused_on_windows) << windows;
    if (!windows.ok()) {
      EXPECT_EQ(windows.code(), Errc::invalid_argument);
      EXPECT_EQ(windows.message(), "the script path holds a character that the command interpreter would interpret");
    }
    // The shell gets the path as its one argument and parses none of it.
    EXPECT_TRUE(check_batch_script_path(c.path, PathStyle::posix).ok());
  }
}

TEST(BatchScriptRulesTest, TheCommandInterpreterLine) {
  struct Case {
    const char* path;
    const char* line;
  };
  const Case cases[] = {
      {"C:\\test dir\\run me.bat", "cmd.exe /d /c \"\"C:\\test dir\\run me.bat\"\""},
      {"C:\\a&b\\x.cmd", "cmd.exe /d /c \"\"C:\\a&b\\x.cmd\"\""},
      {"C:\\Касса\\перезагрузка.bat", "cmd.exe /d /c \"\"C:\\Касса\\перезагрузка.bat\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(cmd_command_line(c.path), c.line);
  }
}

}  // namespace
}  // namespace zerlin::platform
