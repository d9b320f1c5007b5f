#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/fs.h"
#include "support/program_folder.h"

namespace zerlin::platform {
namespace {

class RemoveTreeTest : public test::ProgramFolderTest {};

TEST_F(RemoveTreeTest, DeletesNestedFoldersAndFiles) {
  write_file("date/a.json", "1");
  write_file("date/sub/deeper/b.json", "2");
  write_file("date/пустая/.keep", "");
  EXPECT_TRUE(remove_tree(path("date")).ok());
  EXPECT_FALSE(exists("date"));
  EXPECT_TRUE(remove_tree(path("date")).ok()) << "a missing folder is no failure";
}

#ifndef _WIN32
TEST_F(RemoveTreeTest, AnEntryThatCannotBeDeletedEndsWithItsReason) {
  write_file("date/locked/x.json", "1");
  std::string locked = path("date/locked");
  if (std::system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot make a folder undeletable here";
  Status removed = remove_tree(path("date"));
  std::system(("chattr -i '" + locked + "'").c_str());
  EXPECT_EQ(removed.code(), Errc::access_denied) << removed;
  EXPECT_NE(removed.message().find("x.json"), std::string::npos) << removed;
  EXPECT_TRUE(exists("date/locked/x.json"));
}
#endif

TEST(JoinPathTest, Rules) {
  const std::string sep(1, path_separator());
  EXPECT_EQ(join_path("a", "b"), "a" + sep + "b");
  EXPECT_EQ(join_path("a", ""), "a" + sep) << "an empty part adds only the separator";
#ifdef _WIN32
  EXPECT_EQ(join_path("C:\\a", "D:\\x.json"), "D:\\x.json");
#else
  EXPECT_EQ(join_path("/a", "/x.json"), "/x.json") << "an absolute part replaces what came before";
#endif
}

}  // namespace
}  // namespace zerlin::platform
