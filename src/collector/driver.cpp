#include "collector/driver.h"

#include <cstdio>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "collector/driver_abi.h"
#include "collector/testing.h"
#include "platform/driver_location.h"
#include "platform/dynlib.h"
#include "platform/path.h"

namespace zerlin::collector {
namespace {

// A driver text longer than this is taken for a fault rather than allocated.
constexpr int kMaxTextChars = 1 << 20;

std::optional<std::string>& installed_override() {
  static std::optional<std::string> path;
  return path;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid_date_time(const DateTime& t) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1) return false;
  int days = kDays[t.month - 1] + (t.month == 2 && leap(t.year) ? 1 : 0);
  return t.day <= days && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
         t.second <= 59;
}

std::string folder_of(const std::string& path) {
  return platform::from_path(platform::to_path(path).parent_path());
}

}  // namespace

std::string DateTime::text() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return buf;
}

ScopedInstalledDriverForTesting::ScopedInstalledDriverForTesting(std::string path)
    : ScopedOverride(installed_override(), std::move(path)) {}

platform::Result<std::string> installed_driver_location() {
  if (installed_override()) return *installed_override();
  return platform::installed_driver_path();
}

struct Driver::Api {
  fptr::create_fn create;
  fptr::destroy_fn destroy;
  fptr::get_version_string_fn get_version_string;
  fptr::set_settings_fn set_settings;
  fptr::handle_fn apply_single_settings;
  fptr::handle_fn open;
  fptr::handle_fn close;
  fptr::handle_fn is_opened;
  fptr::set_param_int_fn set_param_int;
  fptr::set_param_str_fn set_param_str;
  fptr::handle_fn query_data;
  fptr::handle_fn fn_query_data;
  fptr::get_param_str_fn get_param_str;
  fptr::get_param_int_fn get_param_int;
  fptr::get_param_bool_fn get_param_bool;
  fptr::get_param_datetime_fn get_param_datetime;
  fptr::handle_fn begin_read_records;
  fptr::handle_fn read_next_record;
  fptr::handle_fn end_read_records;
};

Driver::Driver(std::string path, Generation generation) : path_(std::move(path)), generation_(generation) {}

std::unique_ptr<Driver> Driver::create(const std::string& library_path, Generation generation) {
  std::string path = library_path;
  if (path.empty()) {
    auto installed = installed_driver_location();
    if (!installed.ok()) throw DriverError("the installed driver cannot be found: " + installed.message());
    path = std::move(*installed);
  }
  std::unique_ptr<Driver> d(new Driver(path, generation));

  auto library = platform::DynamicLibrary::load(path);
  const std::string runtime = platform::driver_runtime_library_name();
  if (!library.ok() && !runtime.empty()) {
    // The driver may need the C++ runtime it ships with; load it from its folder, once.
    auto runtime_library = platform::DynamicLibrary::load(platform::join_path(folder_of(path), runtime));
    if (runtime_library.ok()) d->runtime_ = std::move(*runtime_library);
    library = platform::DynamicLibrary::load(path);
  }
  if (!library.ok()) throw DriverError("cannot load the driver '" + path + "': " + library.message());
  d->library_ = std::move(*library);

  auto api = std::make_unique<Api>();
  auto resolve = [&](auto& fn, const char* name) {
    void* sym = d->library_->symbol(name);
    if (!sym) throw DriverError("the driver '" + path + "' has no function " + name);
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
  };
  resolve(api->create, "libfptr_create");
  resolve(api->destroy, "libfptr_destroy");
  resolve(api->get_version_string, "libfptr_get_version_string");
  resolve(api->set_settings, "libfptr_set_settings");
  resolve(api->apply_single_settings, "libfptr_apply_single_settings");
  resolve(api->open, "libfptr_open");
  resolve(api->close, "libfptr_close");
  resolve(api->is_opened, "libfptr_is_opened");
  resolve(api->set_param_int, "libfptr_set_param_int");
  resolve(api->set_param_str, "libfptr_set_param_str");
  resolve(api->query_data, "libfptr_query_data");
  resolve(api->fn_query_data, "libfptr_fn_query_data");
  resolve(api->get_param_str, "libfptr_get_param_str");
  resolve(api->get_param_int, "libfptr_get_param_int");
  resolve(api->get_param_bool, "libfptr_get_param_bool");
  resolve(api->get_param_datetime, "libfptr_get_param_datetime");
  resolve(api->begin_read_records, "libfptr_begin_read_records");
  resolve(api->read_next_record, "libfptr_read_next_record");
  resolve(api->end_read_records, "libfptr_end_read_records");
  d->api_ = std::move(api);

  void* handle = nullptr;
  int rc = d->api_->create(&handle);
  if (rc != 0 || handle == nullptr)
    throw DriverError("libfptr_create of '" + path + "' failed with result " + std::to_string(rc));
  d->handle_ = handle;
  return d;
}

Driver::~Driver() {
  if (handle_) api_->destroy(&handle_);
}

void Driver::check_param(int param) const {
  if (generation_ == Generation::v10_8 &&
      (param == fptr::PARAM_TRADE_MARKED_PRODUCTS || param == fptr::PARAM_FN_EXECUTION))
    throw DriverError("parameter " + std::to_string(param) + " is unknown to driver interface 10.8");
}

std::string Driver::version() const {
  const char* v = api_->get_version_string();
  if (!v) throw DriverError("the driver gave no version string");
  std::string text(v);
  try {
    to_wide(text);  // checks that it is UTF-8
  } catch (const TextError& e) {
    throw DriverError(std::string("the driver's version string: ") + e.what());
  }
  return text;
}

int Driver::set_settings(const std::string& json) {
  std::wstring w = to_wide(json);
  return api_->set_settings(handle_, w.c_str());
}

int Driver::apply_single_settings() { return api_->apply_single_settings(handle_); }
int Driver::open() { return api_->open(handle_); }
int Driver::close() { return api_->close(handle_); }
int Driver::is_opened() { return api_->is_opened(handle_); }

void Driver::set_param_int(int param, unsigned value) {
  check_param(param);
  api_->set_param_int(handle_, param, value);
}

void Driver::set_param_str(int param, const std::string& value) {
  check_param(param);
  std::wstring w = to_wide(value);
  api_->set_param_str(handle_, param, w.c_str());
}

int Driver::query_data() { return api_->query_data(handle_); }
int Driver::fn_query_data() { return api_->fn_query_data(handle_); }

std::string Driver::get_param_str(int param) {
  check_param(param);
  std::vector<wchar_t> buf(512, L'\0');
  int needed = api_->get_param_str(handle_, param, buf.data(), static_cast<int>(buf.size()));
  if (needed > static_cast<int>(buf.size())) {
    if (needed > kMaxTextChars)
      throw DriverError("parameter " + std::to_string(param) + ": the driver asks for a text of " +
                        std::to_string(needed) + " characters");
    buf.assign(static_cast<size_t>(needed), L'\0');
    int again = api_->get_param_str(handle_, param, buf.data(), static_cast<int>(buf.size()));
    if (again > static_cast<int>(buf.size()))
      throw DriverError("parameter " + std::to_string(param) + ": the driver's text keeps growing");
  } else if (needed < 0) {
    throw DriverError("parameter " + std::to_string(param) + ": the driver answered " + std::to_string(needed));
  }
  // The text ends at its terminator, never beyond the buffer.
  size_t n = 0;
  while (n < buf.size() && buf[n] != L'\0') ++n;
  try {
    return from_wide(std::wstring_view(buf.data(), n));
  } catch (const TextError& e) {
    throw DriverError("parameter " + std::to_string(param) + ": " + e.what());
  }
}

unsigned Driver::get_param_int(int param) {
  check_param(param);
  return api_->get_param_int(handle_, param);
}

bool Driver::get_param_bool(int param) {
  check_param(param);
  return api_->get_param_bool(handle_, param) != 0;
}

std::optional<DateTime> Driver::read_datetime(int param, bool unset_allowed) {
  check_param(param);
  DateTime t{};
  api_->get_param_datetime(handle_, param, &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second);
  if (unset_allowed && t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 && t.second == 0)
    return std::nullopt;
  if (!valid_date_time(t))
    throw DriverError("parameter " + std::to_string(param) + ": " + t.text() + " is not a valid date and time");
  return t;
}

DateTime Driver::get_param_datetime(int param) { return *read_datetime(param, false); }

std::optional<DateTime> Driver::get_param_datetime_if_set(int param) { return read_datetime(param, true); }

int Driver::begin_read_records() { return api_->begin_read_records(handle_); }
int Driver::read_next_record() { return api_->read_next_record(handle_); }
int Driver::end_read_records() { return api_->end_read_records(handle_); }

}  // namespace zerlin::collector
