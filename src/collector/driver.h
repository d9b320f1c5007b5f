#pragma once
// The driver handle: one loaded driver library, one driver instance, and the
// interface generation the caller chose for it.
#include <memory>
#include <optional>
#include <string>

#include "logging/failure.h"
#include "platform/result.h"

namespace zerlin::platform {
class DynamicLibrary;
}

namespace zerlin::collector {

enum class Generation { v10_8, v10_9 };

// Any failure of the driver call layer: an OSError in the log, as a failure of the
// library outside the program.
class DriverError : public logging::KindedError {
 public:
  explicit DriverError(const std::string& what) : KindedError(logging::FailureKind::os_error, what) {}
};

struct DateTime {
  int year, month, day, hour, minute, second;
  std::string text() const;  // "%Y-%m-%d %H:%M:%S"
};

// The installed driver's location: the system's own (registry or loader search),
// unless a test replaced it (collector/testing.h).
platform::Result<std::string> installed_driver_location();

class Driver {
 public:
  // `library_path` empty: the installed driver. Throws DriverError when the library
  // cannot be loaded, lacks a function, or the instance cannot be made.
  static std::unique_ptr<Driver> create(const std::string& library_path, Generation generation);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  Generation generation() const { return generation_; }
  const std::string& library_path() const { return path_; }

  // Every call below throws DriverError on failure; driver results that callers
  // ignore are returned, not checked.
  std::string version() const;
  int set_settings(const std::string& json);
  int apply_single_settings();
  int open();
  int close();
  int is_opened();
  void set_param_int(int param, unsigned value);
  void set_param_str(int param, const std::string& value);
  int query_data();
  int fn_query_data();
  std::string get_param_str(int param);
  unsigned get_param_int(int param);
  bool get_param_bool(int param);
  DateTime get_param_datetime(int param);  // a date-time that is no valid date fails
  // The same, with six zeros (the driver's "not set") as nullopt.
  std::optional<DateTime> get_param_datetime_if_set(int param);
  int begin_read_records();
  int read_next_record();
  int end_read_records();

 private:
  struct Api;
  Driver(std::string path, Generation generation);
  void check_param(int param) const;
  std::optional<DateTime> read_datetime(int param, bool unset_allowed);

  std::string path_;
  Generation generation_;
  std::unique_ptr<platform::DynamicLibrary> runtime_;  // loaded before a second attempt
  std::unique_ptr<platform::DynamicLibrary> library_;
  std::unique_ptr<Api> api_;
  void* handle_ = nullptr;
};

}  // namespace zerlin::collector
