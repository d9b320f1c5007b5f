/*
 * Wraps the vendor's C library in methods that take and give UTF-8 and report their own failures
 * as DriverError. The order of use is load(), which returns an object only when every function was
 * found, then create() for its one driver instance, then the calls on that instance until
 * destroy(). Apart from create(), whose result is checked, and get_param_str(), whose result is a
 * size, the driver's integer results are handed back unjudged.
 */
#include "collector/driver_library.h"

#include <type_traits>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "collector/driver.h"
#include "collector/driver_abi.h"
#include "platform/child_process.h"
#include "platform/driver_location.h"
#include "platform/path.h"

namespace zerlin::collector {
namespace {

// A driver text longer than this is taken for a fault rather than allocated.
constexpr int kMaxTextChars = 1 << 20;

std::string folder_of(const std::string& path) {
  return platform::from_path(platform::to_path(path).parent_path());
}

}  // namespace

// load() stores this table in api_ only after every entry is filled, so the methods call through
// it without checking for null.
struct DriverLibrary::Api {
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

DriverLibrary::DriverLibrary(std::string path) : path_(std::move(path)) {}

std::unique_ptr<DriverLibrary> DriverLibrary::load(const std::string& path) {
  // The constructor is private, so make_unique cannot reach it. If a later step throws, d releases
  // whatever was loaded so far.
  std::unique_ptr<DriverLibrary> d(new DriverLibrary(path));
  auto library = platform::DynamicLibrary::load(path);
  const std::string runtime = platform::driver_runtime_library_name();
  // An empty runtime name means that there is nothing to try, and the first error stands.
  if (!library.ok() && !runtime.empty()) {
    // The driver may need the C++ runtime it ships with; load it from its folder, once.
    auto runtime_library = platform::DynamicLibrary::load(platform::join_path(folder_of(path), runtime));
    // Kept for as long as the driver: runtime_ is declared before library_ and so is destroyed
    // after it.
    if (runtime_library.ok()) d->runtime_ = std::move(*runtime_library);
    // Tried again even if the runtime could not be loaded; the error reported is then that of this
    // second attempt.
    library = platform::DynamicLibrary::load(path);
  }
  if (!library.ok()) throw DriverError("cannot load the driver '" + path + "': " + library.message());
  d->library_ = std::move(*library);
  // The library's start-up may have put a crash handler of its own in place.
  platform::take_default_crash_handling();

  auto api = std::make_unique<Api>();
  // The cast takes its type from the field passed in, so the compiler cannot notice a name paired
  // with the wrong field. One missing function fails the whole load.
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
  return d;
}

// A second call keeps the existing instance. The handle is stored only after both checks, so a
// failed attempt leaves handle_ null and create() can be called again.
void DriverLibrary::create() {
  if (handle_) return;
  void* handle = nullptr;
  int rc = api_->create(&handle);
  if (rc != 0 || handle == nullptr)
    throw DriverError("libfptr_create of '" + path_ + "' failed with result " + std::to_string(rc));
  handle_ = handle;
}

// May be called repeatedly, or without any instance; clearing the handle makes later calls fail in
// require_instance().
void DriverLibrary::destroy() {
  if (handle_) api_->destroy(&handle_);
  handle_ = nullptr;
}

// Runs before the members are destroyed, so the library is still loaded when its destroy function
// is called. After a load that failed halfway handle_ is null, and the missing api_ is not
// touched.
DriverLibrary::~DriverLibrary() { destroy(); }

// Keeps a null handle from reaching the driver, both before create() and after destroy().
void DriverLibrary::require_instance() const {
  if (!handle_) throw DriverError("the driver instance of '" + path_ + "' has not been made");
}

// Works without an instance, since the driver's function takes no handle.
std::string DriverLibrary::version() const {
  const char* v = api_->get_version_string();
  if (!v) throw DriverError("the driver gave no version string");
  return v;
}

int DriverLibrary::set_settings(const std::string& json) {
  require_instance();
  std::wstring w = to_wide(json);
  return api_->set_settings(handle_, w.c_str());
}

int DriverLibrary::apply_single_settings() {
  require_instance();
  return api_->apply_single_settings(handle_);
}
int DriverLibrary::open() {
  require_instance();
  return api_->open(handle_);
}
int DriverLibrary::close() {
  require_instance();
  return api_->close(handle_);
}
int DriverLibrary::is_opened() {
  require_instance();
  return api_->is_opened(handle_);
}

void DriverLibrary::set_param_int(int param, unsigned value) {
  require_instance();
  api_->set_param_int(handle_, param, value);
}

void DriverLibrary::set_param_str(int param, const std::string& value) {
  require_instance();
  std::wstring w = to_wide(value);
  api_->set_param_str(handle_, param, w.c_str());
}

// What is fetched depends on the parameters set on the handle beforehand, and the answers are then
// read with the get_param functions.
int DriverLibrary::query_data() {
  require_instance();
  return api_->query_data(handle_);
}
int DriverLibrary::fn_query_data() {
  require_instance();
  return api_->fn_query_data(handle_);
}

// The driver's answer is the size it needs, used only to judge the buffer. For 700, the first 512
// characters are too few, so the buffer grows to 700 and the text is asked for again; a second
// answer of 900 throws instead of looping. An answer of exactly 512 is accepted at once, and one
// above 1048576 is refused before anything is allocated.
std::string DriverLibrary::get_param_str(int param) {
  require_instance();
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
    // Adds the parameter's number, which the conversion error does not know.
    throw DriverError("parameter " + std::to_string(param) + ": " + e.what());
  }
}

unsigned DriverLibrary::get_param_int(int param) {
  require_instance();
  return api_->get_param_int(handle_, param);
}

int DriverLibrary::get_param_bool(int param) {
  require_instance();
  return api_->get_param_bool(handle_, param);
}

// `out` must have room for six values, as the array size in the signature is not enforced. The
// driver's function returns nothing, so the values have to be judged by themselves.
void DriverLibrary::get_param_datetime(int param, int out[6]) {
  require_instance();
  api_->get_param_datetime(handle_, param, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
}

// Starts a pass over records; read_next_record() then moves on one record at a time and
// end_read_records() closes the pass. None of this order is enforced here, so the caller has to
// keep it.
int DriverLibrary::begin_read_records() {
  require_instance();
  return api_->begin_read_records(handle_);
}
int DriverLibrary::read_next_record() {
  require_instance();
  return api_->read_next_record(handle_);
}
int DriverLibrary::end_read_records() {
  require_instance();
  return api_->end_read_records(handle_);
}

}  // namespace zerlin::collector
