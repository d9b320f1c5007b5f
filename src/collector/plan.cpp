#include "collector/plan.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "base/program.h"
#include "base/stop.h"
#include "base/timestamp.h"
#include "collector/device_query.h"
#include "collector/driver.h"
#include "collector/driver_abi.h"
#include "collector/port_detection.h"
#include "collector/records.h"
#include "logging/logger.h"
#include "settings/fiscals.h"
#include "settings/fn_watch.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "settings/store.h"

namespace zerlin::collector {
using logging::logger_zerlin;
using settings::Document;

namespace {

// connect.json values. Slot values keep their JSON types; the few tests below are
// those the settings' readers have always made (a value "is set" unless it is
// absent, null, false, 0 or empty).

bool is_set(const Document* v) {
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() != 0;
  if (v->is_number_float()) return v->get<double>() != 0.0;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  return !v->empty();  // arrays, objects
}

// A value as message text: a text as itself, absent/null "None", booleans
// "True"/"False", numbers in decimal.
std::string as_text(const Document* v) {
  if (!v || v->is_null()) return "None";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "True" : "False";
  if (v->is_number()) return v->dump();
  return settings::to_dump(*v);
}

// `type_connect` compared as stored: numbers by value (2.0 is 2), false/true as 0/1,
// a text never equals a number.
bool type_is(const Document& v, int n) {
  if (v.is_boolean()) return (v.get<bool>() ? 1 : 0) == n;
  if (v.is_number()) return v == Document(n);
  return false;
}

const Document* member(const Document& obj, std::string_view key) { return settings::find_member(obj, {key}); }

Document value_or_null(const Document& obj, std::string_view key) {
  const Document* v = member(obj, key);
  return v ? *v : Document(nullptr);
}

// The driver's rate constant LIBFPTR_PORT_BR_<value>.
int baud_rate(const Document* value) {
  const std::string text = as_text(value);
  for (int rate : fptr::PORT_BAUD_RATES)
    if (text == std::to_string(rate)) return rate;
  throw std::invalid_argument("LIBFPTR_PORT_BR_" + text + " is not a rate of the driver");
}

// JSON text with ", " and ": " separators and ASCII output (\uXXXX escapes). Text
// that is not UTF-8 throws, unless `bytes` says to replace it.
void write_settings_json(std::string& out, const Document& v,
                         Document::error_handler_t bytes = Document::error_handler_t::strict) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : v.items()) {
      if (!first) out += ", ";
      first = false;
      out += Document(key).dump(-1, ' ', true);
      out += ": ";
      write_settings_json(out, item, bytes);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ", ";
      first = false;
      write_settings_json(out, item, bytes);
    }
    out += ']';
  } else {
    out += v.dump(-1, ' ', true, bytes);
  }
}

// The first two device slots; anything less is a faulty connect.json that the
// caller cannot work around.
const Document& slots_of(const Document& config) {
  const Document* atol = member(config, "atol");
  if (!atol || !atol->is_array() || atol->size() < 2)
    throw std::runtime_error("connect.json: 'atol' is not an array of two device slots");
  for (size_t i = 0; i < 2; ++i)
    if (!(*atol)[i].is_object() || !(*atol)[i].contains("type_connect"))
      throw std::runtime_error("connect.json: atol[" + std::to_string(i) + "] is not a device slot with 'type_connect'");
  return *atol;
}

Document read_connect() {
  auto doc = settings::read_config_file(program_folder(), settings::connect_name, settings::connect_data(), true);
  if (!doc) throw std::runtime_error("connect.json cannot be read");
  return *doc;
}

// The pause before a TCP/IP register. False when a stop request ended it: the
// register is then not queried.
bool wait_seconds(std::int64_t seconds) {
  if (seconds < 0) throw std::invalid_argument("a wait of " + std::to_string(seconds) + " seconds");
  if (seconds > std::numeric_limits<std::int64_t>::max() / 1000)
    throw std::overflow_error("a wait of " + std::to_string(seconds) + " seconds");
  if (!wait_unless_stopping(std::chrono::seconds(seconds))) return true;
  (void)stop_skips("ожидание перед подключением к ККТ по TCP/IP и опрос ККТ");
  return false;
}

// The gate before each register of the plan: none is begun once the service is stopping.
bool stopping_before_register() { return stop_skips("опрос ККТ"); }

std::string port_label(const Document& slot) {
  const Document& type = slot.at("type_connect");
  auto address = [&] { return as_text(member(slot, "ip")) + ":" + as_text(member(slot, "ip_port")); };
  if (type_is(type, 1)) {
    const Document* com = member(slot, "com_port");
    return is_set(com) ? as_text(com) : address();
  }
  if (type_is(type, 2)) return address();
  return "USB";
}

}  // namespace

std::string detected_port_settings_text(const std::string& port, int rate) {
  Document s = Document::object();
  s["Model"] = fptr::MODEL_ATOL_AUTO;
  s["Port"] = fptr::PORT_COM;
  s["ComFile"] = port;
  s["BaudRate"] = rate;
  std::string text;
  // A name the system gave in another encoding cannot stop the plan.
  write_settings_json(text, s, Document::error_handler_t::replace);
  return text;
}

std::string slot_settings_text(const Document& slot) {
  const Document* rate_value = member(slot, "com_baudrate");
  // Checked for every kind of slot: a rate the driver does not know fails the attempt.
  Document rate = is_set(rate_value) ? Document(baud_rate(rate_value)) : Document(nullptr);
  const Document& type = slot.at("type_connect");
  Document s = Document::object();
  if (type_is(type, 1)) {
    s["Model"] = fptr::MODEL_ATOL_AUTO;
    s["Port"] = fptr::PORT_COM;
    s["ComFile"] = value_or_null(slot, "com_port");
    s["BaudRate"] = rate;
  } else if (type_is(type, 2)) {
    s["Model"] = fptr::MODEL_ATOL_AUTO;
    s["Port"] = fptr::PORT_TCPIP;
    s["IPAddress"] = value_or_null(slot, "ip");
    s["IPPort"] = value_or_null(slot, "ip_port");
  } else {
    s["Model"] = std::to_string(fptr::MODEL_ATOL_AUTO);
    s["Port"] = std::to_string(fptr::PORT_USB);
  }
  std::string text;
  write_settings_json(text, s);
  return text;
}

std::optional<std::string> connect_kkt(Driver& d, int slot_index) {
  try {
    const Document config = read_connect();
    const Document& slot = slots_of(config)[static_cast<size_t>(slot_index)];
    d.set_settings(slot_settings_text(slot));
    d.apply_single_settings();
    d.open();
    return port_label(slot);
  } catch (...) {
    rethrow_if_driver_fault();
    logger_zerlin().error("Не удалось установить соединение с ККТ", logging::current_failure());
    return std::nullopt;
  }
}

namespace {

// What the registers of one collection share: the installed driver's version, and
// the FN watch's setting, read when the first register answers and kept for the rest.
class Collection {
 public:
  explicit Collection(const std::optional<std::string>& installed_version) : installed_version_(installed_version) {}

  // Queries the open register at `port`, then writes its device record and its
  // fiscals entry. Throws when the entry cannot be written (see record_register).
  void take(Driver& d, const std::optional<std::string>& port) {
    if (!fn_watch_) fn_watch_ = settings::fn_watch_enabled();
    const DeviceValues values = query_device(d, port, *fn_watch_);
    // What was read while the service was stopping is not written: the next start reads it again.
    if (stop_skips("запись данных ККТ")) return;
    record_register(values);
  }

 private:
  // The device record, then the fiscals entry, also without a record: the register
  // answered, so validation goes on with it. The entry needs both serial numbers and
  // the time of the collection; without them the plan ends.
  void record_register(const DeviceValues& v) const {
    bool time_taken = false;
    std::optional<std::string> now;
    try {
      HostIdentifiers host = get_remote();
      now = current_time();
      time_taken = true;
      const Document record = device_record(v, installed_version_, host, now);
      write_device_record(*v.serialNumber, record);  // device_record has refused a record without it
    } catch (...) {
      logger_zerlin().error("Не удалось сохранить информацию от ККТ", logging::current_failure());
    }
    if (!v.serialNumber) throw std::runtime_error("the register's serial number was not read");
    if (!v.fn_serial) throw std::runtime_error("the FN serial number was not read");
    if (!time_taken) throw std::runtime_error("the time of the collection was not taken");
    settings::update_correlation_fiscals(*v.serialNumber, *v.fn_serial, now);
  }

  const std::optional<std::string> installed_version_;
  std::optional<bool> fn_watch_;
};

// One register's turn: connecting, its status and its query. A fault of the driver
// host ends the turn with one ERROR line; false then, and the plan goes on as after a
// register that does not answer (the next one gets a fresh host).
template <class Turn>
bool register_turn(Turn&& turn) {
  try {
    turn();
    return true;
  } catch (const DriverFault& fault) {
    report_driver_fault(fault);
    return false;
  }
}

void configured_plan(Driver* handle, const Document& slots, std::int64_t timeout, Collection& collection) {
  if (!handle) throw DriverError("there is no driver handle");
  if (stopping_before_register()) return;
  std::optional<int> status0;
  const bool answered = register_turn([&] {
    auto port0 = connect_kkt(*handle, 0);
    status0 = status_connect(handle, port0);
    if (status0 == 1) {
      if (stopping_before_register()) return;
      begin_replacing_records();
      collection.take(*handle, port0);
    }
  });
  if (!answered && !status0) status0 = 0;
  const Document& type1 = slots[1].at("type_connect");
  if (type_is(type1, 1) || type_is(type1, 2)) {
    if (type_is(type1, 2) && timeout != 0 && !wait_seconds(timeout)) return;
    if (stopping_before_register()) return;
    register_turn([&] {
      auto port1 = connect_kkt(*handle, 1);
      if (status_connect(handle, port1) == 1) collection.take(*handle, port1);
    });
  }
  if (status0 == 0 && !stop_skips("запись данных о компьютере")) get_date_non_kkt();
}

void auto_detect_plan(Driver* handle, const Document& slot0, Collection& collection) {
  const PortMap ports = get_atol_port_dict();
  if (ports.empty()) {
    if (!stop_skips("запись данных о компьютере")) get_date_non_kkt();
  } else {
    Document shown = Document::object();
    for (const auto& [key, name] : ports) shown[key] = name;
    logger_zerlin().info("Найдены порты: " + settings::to_dump(shown));
  }

  const Document* rate_value = member(slot0, "com_baudrate");
  const Document rate = rate_value ? *rate_value : Document("115200");
  bool replacing = false;
  for (const auto& [key, name] : ports) {
    if (stopping_before_register()) return;
    // Written as the slots' settings are, so that a quote or a backslash in a port
    // name stays inside its value.
    const std::string text = detected_port_settings_text(name, baud_rate(&rate));
    if (!handle) throw DriverError("there is no driver handle");
    register_turn([&] {
      handle->set_settings(text);
      handle->open();
      if (status_connect(handle, name) == 1) {
        if (!replacing) {
          begin_replacing_records();
          replacing = true;
        }
        collection.take(*handle, name);
      }
    });
  }
}

}  // namespace

void connection_plan(Driver* handle, const std::optional<std::string>& installed_version) {
  // Failures up to the first wait are faults of connect.json that end the collection.
  const Document config = read_connect();
  const std::int64_t timeout = settings::setting_int(config, {"timeout_to_ip_port"}, settings::fallback::timeout_to_ip_port);
  const Document& slots = slots_of(config);
  const Document& type0 = slots[0].at("type_connect");
  if (type_is(type0, 2) && timeout != 0 && !wait_seconds(timeout)) return;

  Collection collection(installed_version);
  bool completed = false;
  try {
    if (!type_is(type0, 0))
      configured_plan(handle, slots, timeout, collection);
    else
      auto_detect_plan(handle, slots[0], collection);
    completed = true;
  } catch (...) {
    logger_zerlin().error("Не удалось подключиться к ККТ", logging::current_failure());
  }
  // The old records go only after a collection that ran to its end: one cut short
  // leaves the records of the registers it did not reach.
  if (completed && !stop_requested())
    rm_old_date();
  else
    abandon_replacing_records();
}

}  // namespace zerlin::collector
