/*
 * Gives a fuzz process one temporary program folder and helpers to put files in it. The first call
 * of `program_folder` makes the folder, points the program at it and sets up both loggers; later
 * calls return the same string. `path` goes through it, so asking for a path is enough to set
 * everything up, while `write_file` takes the path as given.
 */
#include "fuzz_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/program.h"
#include "base/testing.h"
#include "logging/logger.h"
#include "platform/path.h"

namespace zerlin::fuzz {
namespace fs = std::filesystem;

namespace {

std::string make_folder() {
  // A Cyrillic name, as real program folders often have; one per process, removed at exit.
  fs::path base = fs::temp_directory_path() / platform::to_path("zerlin-фазз-" + std::to_string(std::random_device{}()));
  fs::create_directories(base / "logs");
  std::string folder = platform::from_path(base);
  static ScopedProgramFolderForTesting program(folder);  // for the whole process
  std::string logs = platform::join_path(folder, "logs");
  logging::logger_service().setup(logs, logging::Level::critical, 7, false);
  logging::logger_zerlin().setup(logs, logging::Level::critical, 7, false);
  // Registered after `program` was constructed, so it runs before that scope ends and
  // `zerlin::program_folder()` still names the temporary folder. The loggers shut down first, so
  // their files are closed before the removal.
  std::atexit([] {
    logging::logger_service().shutdown();
    logging::logger_zerlin().shutdown();
    std::error_code ec;
    fs::remove_all(platform::to_path(zerlin::program_folder()), ec);
  });
  return folder;
}

}  // namespace

const std::string& program_folder() {
  static const std::string folder = make_folder();
  return folder;
}

std::string path(const std::string& rel) {
  std::string native = rel;
  for (auto& c : native)
    if (c == '/') c = platform::path_separator();
  return platform::join_path(program_folder(), native);
}

void write_file(const std::string& file, std::string_view bytes) {
  fs::path p = platform::to_path(file);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zerlin::fuzz
