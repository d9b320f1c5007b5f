#pragma once
// The two log channels: `logger_service` (logs/service.log) and `logger_zerlin`
// (logs/zerlin.log). Each line is flushed before the call returns, rotated daily,
// and echoed to standard output at INFO and above.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "logging/failure.h"

namespace zerlin::logging {

enum class Level { debug = 10, info = 20, warning = 30, error = 40, critical = 50 };

const char* level_name(Level l);
// "debug", "Info", ... -> the level; nullopt for anything else.
std::optional<Level> parse_level(std::string_view name);

// Takes every entry a channel writes (after its threshold), in order. Called under
// the channel's lock: it must not write to that channel.
class Sink {
 public:
  struct Entry {
    std::chrono::system_clock::time_point time;  // the time of the line
    Level level;
    std::string_view message;
    const Failure* failure;  // nullptr: none
  };
  virtual ~Sink() = default;
  virtual void write(const Entry& entry) = 0;
};

class Logger {
 public:
  explicit Logger(std::string name);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Opens `<logs_folder>/<name>.log` (the folder must exist), rotating it at once
  // when it was last written before today. Entries made before set-up are kept and
  // written now, in their order.
  void setup(const std::string& logs_folder, Level threshold, int log_days, bool with_console);
  // Closes the file and forgets the set-up and the sink (tests; process end).
  void shutdown();
  bool is_set_up() const;
  void set_console(bool on);
  // A second destination beside the file and the console (nullptr: none).
  void set_sink(std::shared_ptr<Sink> sink);

  void log(Level level, std::string_view message, const Failure* failure = nullptr);
  void debug(std::string_view m) { log(Level::debug, m); }
  void info(std::string_view m) { log(Level::info, m); }
  void warning(std::string_view m) { log(Level::warning, m); }
  void error(std::string_view m) { log(Level::error, m); }
  void critical(std::string_view m) { log(Level::critical, m); }
  void debug(std::string_view m, const Failure& f) { log(Level::debug, m, &f); }
  void info(std::string_view m, const Failure& f) { log(Level::info, m, &f); }
  void warning(std::string_view m, const Failure& f) { log(Level::warning, m, &f); }
  void error(std::string_view m, const Failure& f) { log(Level::error, m, &f); }
  void critical(std::string_view m, const Failure& f) { log(Level::critical, m, &f); }

  const std::string& name() const { return name_; }
  std::string file_path() const;

 private:
  struct State;  // the file, the set-up and the entries kept before it; one lock
  std::string name_;
  std::unique_ptr<State> state_;
};

Logger& logger_service();
Logger& logger_zerlin();

// The message with the failure's details on the lines after it, as a line shows them.
std::string message_with_details(std::string_view message, const Failure* failure);

// The line layout: "YYYY-MM-DD HH:MM:SS,mmm [LEVEL] message", failure details on
// the following lines. Exposed for tests.
std::string format_entry(std::chrono::system_clock::time_point t, Level level, std::string_view message,
                         const Failure* failure);

// The first local midnight strictly after `t`.
std::chrono::system_clock::time_point next_local_midnight(std::chrono::system_clock::time_point t);

}  // namespace zerlin::logging
