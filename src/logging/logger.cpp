/*
 * Writes log entries to a daily file, the console and an optional sink, one lock per channel.
 * Logger::log formats an entry and hands it to State::write, which rotates the file when midnight
 * has passed, appends the line and flushes it. Before setup the finished lines wait in a bounded
 * queue; setup opens the file, rotates an old one and then writes the queue. State's own methods
 * take no lock, so whoever calls them must hold its mutex.
 */
#include "logging/logger.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/path.h"

namespace zerlin::logging {
namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// When the queue is full the newest entries are dropped, so the first ones of a start survive.
constexpr size_t kMaxPending = 10000;

// Zero-padded and of fixed width, so comparing two dates as text gives their order; setup and
// prune rely on that. The fallback sorts before real dates.
std::string local_date(system_clock::time_point t) {
  auto tm = platform::to_local(system_clock::to_time_t(t));
  if (!tm) return "0000-00-00";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday);
  return buf;
}

// Converted from the file clock to the system clock, so that it can be compared with the time of
// an entry. An error gives nullopt, which setup treats like a new file.
std::optional<system_clock::time_point> last_write(const fs::path& p) {
  std::error_code ec;
  auto ft = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return std::chrono::time_point_cast<system_clock::duration>(std::chrono::file_clock::to_sys(ft));
}

// Keeps prune from deleting other files in the folder. Only the shape is checked, not the
// calendar: "service.log.2024-99-99" passes, "service.log.old" does not. The 11 is the dot plus
// ten characters of date.
bool is_rotated_name(const std::string& entry, const std::string& base) {
  // <base>.YYYY-MM-DD
  if (entry.size() != base.size() + 11 || entry.compare(0, base.size(), base) != 0 || entry[base.size()] != '.')
    return false;
  std::string_view d(entry.data() + base.size() + 1, 10);
  for (size_t i = 0; i < d.size(); ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? d[i] != '-' : (d[i] < '0' || d[i] > '9')) return false;
  }
  return true;
}

// CR LF at every line break of a message.
std::string crlf(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size(); ++i) {
    // The CR of an existing CR LF is skipped, because the LF brings its own: "a\r\nb" stays as it
    // is and "a\nb" becomes "a\r\nb". A CR without an LF is kept.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    if (s[i] == '\n') out += '\r';
    out += s[i];
  }
  return out;
}

}  // namespace

const char* level_name(Level l) {
  switch (l) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warning: return "WARNING";
    case Level::error: return "ERROR";
    case Level::critical: return "CRITICAL";
  }
  return "INFO";
}

std::optional<Level> parse_level(std::string_view name) {
  std::string up(name);
  // toupper is undefined for negative values, which a plain char of a UTF-8 byte can be.
  for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (Level l : {Level::debug, Level::info, Level::warning, Level::error, Level::critical})
    if (up == level_name(l)) return l;
  return std::nullopt;
}

std::string format_entry(system_clock::time_point t, Level level, std::string_view message,
                         const Failure* failure) {
  auto secs = system_clock::to_time_t(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  // The remainder takes the sign of a time before 1970: -1 becomes 999, which fits the three
  // digits.
  if (ms < 0) ms += 1000;
  char head[64];
  auto tm = platform::to_local(secs);
  if (tm)
    std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d,%03d [%s] ", tm->tm_year + 1900, tm->tm_mon + 1,
                  tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, static_cast<int>(ms), level_name(level));
  else
    std::snprintf(head, sizeof head, "0000-00-00 00:00:00,000 [%s] ", level_name(level));
  return head + message_with_details(message, failure);
}

// Breaks are bare LF here; State::write turns them into CR LF for the file only. The event sink
// uses the same text without the time and level.
std::string message_with_details(std::string_view message, const Failure* failure) {
  std::string text(message);
  if (failure) {
    text += "\n  at " + failure->where;
    text += "\n  " + std::string(failure_kind_name(failure->kind)) + ": " + failure->text;
  }
  return text;
}

// Counted in local calendar fields, since a day with a clock change does not last 24 hours. Plain
// 24 hours serve only when a conversion fails. On the 31st the day becomes 32, and from_local is
// relied on to carry it into the next month.
system_clock::time_point next_local_midnight(system_clock::time_point t) {
  auto tm = platform::to_local(system_clock::to_time_t(t));
  if (!tm) return t + std::chrono::hours(24);
  tm->tm_hour = tm->tm_min = tm->tm_sec = 0;
  tm->tm_mday += 1;
  auto m = platform::from_local(*tm);
  if (!m) return t + std::chrono::hours(24);
  return system_clock::from_time_t(*m);
}

struct Logger::State {
  using time_point = system_clock::time_point;
  struct Pending {
    Level level;
    std::string line;
  };

  explicit State(const std::string& n) : name(n) {}
  std::string file_path() const { return platform::join_path(folder, name + ".log"); }
  void write(Level level, const std::string& line, time_point now);
  bool open();
  bool rotate(time_point now);
  void prune();

  // Refers to Logger::name_, which is declared before state_ and so is built first and destroyed
  // last; swapping those members would leave this dangling.
  const std::string& name;
  std::mutex mu;  // one entry, with its details, is written whole; rotation happens under it too
  bool set_up = false;
  Level threshold = Level::info;
  int log_days = 7;
  bool console = false;
  std::string folder;
  std::ofstream file;
  // Set by setup before its first write; left at the epoch, it would make every line try to
  // rotate.
  time_point rollover_at{};
  std::deque<Pending> pending;  // entries made before set-up
  std::shared_ptr<Sink> sink;
};

Logger::Logger(std::string name) : name_(std::move(name)), state_(std::make_unique<State>(name_)) {}
// Defined here, where State is complete, as the unique_ptr needs to delete it.
Logger::~Logger() = default;

std::string Logger::file_path() const {
  std::lock_guard lock(state_->mu);
  return state_->file_path();
}

bool Logger::is_set_up() const {
  std::lock_guard lock(state_->mu);
  return state_->set_up;
}

void Logger::set_console(bool on) {
  std::lock_guard lock(state_->mu);
  state_->console = on;
}

void Logger::set_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(state_->mu);
  state_->sink = std::move(sink);
}

void Logger::setup(const std::string& logs_folder, Level threshold, int log_days, bool with_console) {
  State& st = *state_;
  std::lock_guard lock(st.mu);
  // A stream that is still open refuses a second open, so a repeated setup closes it first.
  if (st.file.is_open()) st.file.close();
  st.folder = logs_folder;
  st.threshold = threshold;
  st.log_days = log_days;
  st.console = with_console;
  st.set_up = true;

  auto now = platform::clock().now();
  fs::path p = platform::to_path(st.file_path());
  std::error_code ec;
  // Asked before open, which creates a missing file and would make it look as if it had existed.
  bool existed = fs::exists(p, ec);
  auto mtime = existed ? last_write(p) : std::nullopt;
  st.open();
  // Counted from the last write, so an old file is due at the end of its own day: last written on
  // 3 May at 18:00, it is due at 00:00 on 4 May and rotates as 3 May.
  st.rollover_at = next_local_midnight(mtime ? *mtime : now);
  // A file last written before today is rotated at once, under the date it was begun.
  if (mtime && local_date(*mtime) < local_date(now)) st.rotate(now);

  while (!st.pending.empty()) {
    auto e = std::move(st.pending.front());
    st.pending.pop_front();
    // The threshold is known only now, so log queued entries of every level. Lines keep the time
    // they were made, while rotation goes by the present.
    if (e.level >= st.threshold) st.write(e.level, e.line, now);
  }
}

// Entries logged after this are queued again, until the next setup.
void Logger::shutdown() {
  std::lock_guard lock(state_->mu);
  if (state_->file.is_open()) state_->file.close();
  state_->set_up = false;
  state_->console = false;
  state_->pending.clear();
  state_->sink.reset();
}

bool Logger::State::open() {
  file.clear();
  // Append keeps the lines already there. Binary stops Windows from turning the CR LF made by crlf
  // into CR CR LF.
  file.open(platform::to_path(file_path()), std::ios::binary | std::ios::app);
  return file.is_open();
}

// Twelve hours before midnight is still the day that ends there, even if a clock change makes it
// 23 or 25 hours long.
bool Logger::State::rotate(system_clock::time_point now) {
  // The rotated file takes the date of the day that ends at the scheduled midnight.
  std::string day = local_date(rollover_at - std::chrono::hours(12));
  fs::path current = platform::to_path(file_path());
  fs::path rotated = platform::to_path(file_path() + "." + day);
  // Windows does not rename a file that this stream holds open.
  if (file.is_open()) file.close();
  std::error_code ec;
  // An earlier file of the same day is replaced, not added to.
  if (fs::exists(rotated, ec)) fs::remove(rotated, ec);
  fs::rename(current, rotated, ec);
  if (ec) {
    // Retried with the next line; meanwhile lines go on into the old file.
    open();
    return false;
  }
  prune();
  open();
  // Moved only after a successful rename, and counted from now: after three silent days there is
  // one rotation, not three.
  rollover_at = next_local_midnight(now);
  return true;
}

// Keeps the newest log_days rotated files, counting files rather than days; zero or less keeps
// all. The current file is not counted.
void Logger::State::prune() {
  if (log_days <= 0) return;
  std::vector<std::string> rotated;
  std::error_code ec;
  std::string base = name + ".log";
  for (fs::directory_iterator it(platform::to_path(folder), ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = platform::from_path(it->path().filename());
    if (is_rotated_name(n, base)) rotated.push_back(n);
  }
  std::sort(rotated.begin(), rotated.end());
  if (rotated.size() <= static_cast<size_t>(log_days)) return;
  // Names sort by date, oldest first: of 10 files with log_days 7, indexes 0 to 2 go and seven
  // stay.
  for (size_t i = 0; i + log_days < rotated.size(); ++i)
    fs::remove(platform::to_path(platform::join_path(folder, rotated[i])), ec);
}

void Logger::State::write(Level level, const std::string& line, system_clock::time_point now) {
  if (now >= rollover_at) rotate(now);
  // An open that failed earlier is tried again with each line, so logging resumes once the folder
  // is usable.
  if (!file.is_open()) open();
  if (file.is_open()) {
    std::string out = crlf(line);
    out += "\r\n";
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    file.flush();
    if (!file) file.clear();  // the line is lost; the next one tries again
  }
  if (console && level >= Level::info) platform::write_stdout(line + "\n");
}

void Logger::log(Level level, std::string_view message, const Failure* failure) {
  try {
    auto now = platform::clock().now();
    State& st = *state_;
    std::lock_guard lock(st.mu);
    if (!st.set_up) {
      // Kept until the channel exists (first start: the store reports before set-up).
      if (st.pending.size() < kMaxPending) st.pending.push_back({level, format_entry(now, level, message, failure)});
      return;
    }
    // Tested before formatting, so an entry below the threshold costs little.
    if (level < st.threshold) return;
    st.write(level, format_entry(now, level, message, failure), now);
    // The entry points at the caller's message and failure, so a sink that keeps them past this
    // call must copy them.
    if (st.sink) st.sink->write({now, level, message, failure});
  } catch (...) {
    // Logging never fails its caller.
  }
}

Logger& logger_service() {
  // Built on first use, so it can be logged to at any point of the start; entries wait until
  // setup.
  static Logger l("service");
  return l;
}

Logger& logger_zerlin() {
  static Logger l("zerlin");
  return l;
}

}  // namespace zerlin::logging
