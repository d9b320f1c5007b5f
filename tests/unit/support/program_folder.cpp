/*
 * Gives each test a temporary program folder of its own, with helpers to plant files in it, read
 * them back and split the logs into comparable lines. SetUp makes the folder and installs it for
 * the code under test; TearDown closes the loggers, deletes the folder and removes the
 * installation. The helpers take names relative to folder_, so they work only after SetUp has run.
 * Logging starts separately, when a test calls setup_logs.
 */
#include "support/program_folder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "base/program.h"
#include "base/testing.h"
#include "logging/logger.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace zerlin::test {
namespace fs = std::filesystem;

// Binary mode keeps CR LF as it is. A file that cannot be opened gives an empty string, so callers
// that care must ask exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void ProgramFolderTest::SetUp() {
  std::random_device rd;
  // A Cyrillic folder name, as real program and profile folders often have.
  fs::path base = fs::temp_directory_path() / platform::to_path("zerlin-тест-" + std::to_string(rd()));
  fs::create_directories(base);
  folder_ = platform::from_path(base);
  folder_scope_.emplace(folder_);
  stop_scope_.emplace();
}

void ProgramFolderTest::TearDown() {
  stop_scope_.reset();
  // The loggers must let go of their files before the folder is removed, since Windows does not
  // delete a file that is held open. The retries below then last at most about 5 seconds.
  logging::logger_service().shutdown();
  logging::logger_zerlin().shutdown();
  // A process the test launched may still hold a file for a moment (Windows refuses
  // to delete it then): try a few times, never endlessly.
  for (int i = 0; i < 50 && !platform::remove_tree(folder_).ok(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  folder_scope_.reset();
}

std::string ProgramFolderTest::path(const std::string& rel) const {
  // Tests write "/" everywhere; turning it into the platform's separator makes the result equal to
  // the paths that appear in log messages.
  std::string native = rel;
  for (auto& c : native)
    if (c == '/') c = platform::path_separator();
  return platform::join_path(folder_, native);
}

std::string ProgramFolderTest::read_file(const std::string& rel) const { return slurp(platform::to_path(path(rel))); }

void ProgramFolderTest::write_file(const std::string& rel, const std::string& bytes) const {
  fs::path p = platform::to_path(path(rel));
  // Parents are made on demand, so a test can plant "a/b.json" without preparing the folder.
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool ProgramFolderTest::exists(const std::string& rel) const { return fs::exists(platform::to_path(path(rel))); }

std::vector<std::string> ProgramFolderTest::log_lines(const std::string& channel) const {
  return lines_of(read_file(platform::join_path("logs", channel + ".log")));
}

std::vector<std::string> ProgramFolderTest::log_lines_with_rotated(const std::string& channel) const {
  // Files rotated while the test's clock passed midnight come first, oldest first.
  std::vector<std::string> rotated;
  std::error_code ec;
  for (fs::directory_iterator it(platform::to_path(path("logs")), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = platform::from_path(it->path().filename());
    // The dot after ".log" leaves out the live file, which is added last as the newest.
    if (name.rfind(channel + ".log.", 0) == 0) rotated.push_back(name);
  }
  std::sort(rotated.begin(), rotated.end());
  std::string text;
  for (const auto& name : rotated) text += read_file(platform::join_path("logs", name));
  return lines_of(text + read_file(platform::join_path("logs", channel + ".log")));
}

// Splits on CR LF and drops the time stamp, so tests compare "[INFO] x" whatever the clock says.
// Lines without a stamp, such as the indented details of an error, stay whole.
std::vector<std::string> ProgramFolderTest::lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // For a last line without CR LF this goes past the end of the text, which ends the loop after
    // the line is stored.
    pos = end + 2;
    // "YYYY-MM-DD HH:MM:SS,mmm " is 24 characters.
    if (line.size() > 24 && line[4] == '-' && line[19] == ',' && line[24] == '[') line = line.substr(24);
    out.push_back(line);
  }
  return out;
}

void ProgramFolderTest::setup_logs(const std::string& level) {
  std::string logs = path("logs");
  fs::create_directories(platform::to_path(logs));
  // A level name that does not parse falls back to debug, so a misspelt one logs more, not less.
  auto l = logging::parse_level(level).value_or(logging::Level::debug);
  logging::logger_service().setup(logs, l, 7, false);
  logging::logger_zerlin().setup(logs, l, 7, false);
}

}  // namespace zerlin::test
