#pragma once
// The driver library itself, called in this process: what the driver host runs.
// The service never calls it directly; its Driver talks to a host (driver.h).
#include <memory>
#include <string>

#include "platform/dynlib.h"

namespace zerlin::collector {

class DriverLibrary {
 public:
  // Loads the library at `path` (a full path) and resolves every function the
  // collection calls. Throws DriverError when it cannot.
  static std::unique_ptr<DriverLibrary> load(const std::string& path);
  ~DriverLibrary();  // libfptr_destroy when an instance was made
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;

  // libfptr_create; throws DriverError for a non-zero result or no instance.
  void create();
  void destroy();

  // The version string's bytes as the driver gave them; throws when it gave none.
  std::string version() const;
  // Texts in and out are UTF-8; a text the driver gives that is not Unicode, or a
  // size it asks for beyond reason, throws DriverError.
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
  int get_param_bool(int param);
  void get_param_datetime(int param, int out[6]);
  int begin_read_records();
  int read_next_record();
  int end_read_records();

 private:
  struct Api;
  explicit DriverLibrary(std::string path);
  void require_instance() const;

  std::string path_;
  std::unique_ptr<platform::DynamicLibrary> runtime_;  // loaded before a second attempt
  std::unique_ptr<platform::DynamicLibrary> library_;
  std::unique_ptr<Api> api_;
  void* handle_ = nullptr;
};

}  // namespace zerlin::collector
