/*
 * Collects data from cash registers through their driver and writes it as JSON records, one per
 * register, or a record of the host alone when no register is reached. get_atol_data loads the
 * driver and hands it to connection_plan, which reads connect.json and either tries the two
 * configured slots or goes through the detected serial ports. For a register that answers as
 * connected, get_date_kkt queries it, saves its record and updates the fiscals register. The
 * driver handle is shared by all these steps and keeps one connection at a time, so parameters are
 * set before the query that uses them and results are read before the next query. Old records are
 * removed only once a connection stands, and before the first new register record is written.
 */
#include "collector/atol.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "collector/comautodetect.h"
#include "collector/fptr.h"
#include "collector/fptr_abi.h"
#include "host/get_remote.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/driver_location.h"
#include "platform/fs.h"
#include "service/about.h"
#include "settings/configs.h"
#include "settings/store.h"

namespace zerlin::collector {
namespace fs = std::filesystem;
using logging::logger_zerlin;
using settings::Document;

namespace {

constexpr const char* kRecordFolder = "date";
constexpr const char* kNotSupported = "Не поддерживается в текущей версии драйвера";

// Records and log lines show a missing value as the text "None", not as JSON null.
std::string none_or(const std::optional<std::string>& v) { return v ? *v : "None"; }

// ---------------------------------------------------------------------------------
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

// A missing key becomes an explicit null, so the key still appears in the settings text.
Document value_or_null(const Document& obj, std::string_view key) {
  const Document* v = member(obj, key);
  return v ? *v : Document(nullptr);
}

// The driver's rate constant LIBFPTR_PORT_BR_<value>.
int baud_rate(const Document* value) {
  // Rates are compared as text, so the number 115200 and the string "115200" both match, while
  // 115200.0 keeps its fraction and is refused.
  const std::string text = as_text(value);
  for (int rate : fptr::PORT_BAUD_RATES)
    if (text == std::to_string(rate)) return rate;
  throw std::invalid_argument("LIBFPTR_PORT_BR_" + text + " is not a rate of the driver");
}

// JSON text with ", " and ": " separators and ASCII output (\uXXXX escapes).
void write_settings_json(std::string& out, const Document& v) {
  // Containers are written by hand because dump without indentation puts no blanks after its
  // separators; only keys and plain values go through dump, which quotes and escapes them.
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : v.items()) {
      if (!first) out += ", ";
      first = false;
      out += Document(key).dump(-1, ' ', true);
      out += ": ";
      write_settings_json(out, item);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ", ";
      first = false;
      write_settings_json(out, item);
    }
    out += ']';
  } else {
    out += v.dump(-1, ' ', true);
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
  // The reference points into config, which must outlive it. The check above is what lets callers
  // use slot.at("type_connect") on the first two slots without a further test.
  return *atol;
}

// Turns an empty result into an exception, so callers hold a usable document of their own.
Document read_connect() {
  auto doc = settings::read_config_file(current_path(), settings::connect_name, settings::connect_data(), true);
  if (!doc) throw std::runtime_error("connect.json cannot be read");
  return *doc;
}

// Refuses a negative wait and one whose length in milliseconds would not fit in 64 bits. Both come
// from the configured timeout, so the caller sees an exception instead of a wrapped duration.
void wait_seconds(std::int64_t seconds) {
  if (seconds < 0) throw std::invalid_argument("a wait of " + std::to_string(seconds) + " seconds");
  if (seconds > std::numeric_limits<std::int64_t>::max() / 1000)
    throw std::overflow_error("a wait of " + std::to_string(seconds) + " seconds");
  platform::clock().sleep_for(std::chrono::seconds(seconds));
}

// The name of the connection for the log. A type 1 slot without a set com_port falls back to its
// address, whose missing parts read "None"; types other than 1 and 2 are labelled "USB".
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

// ---------------------------------------------------------------------------------
// Records

std::function<HostIdentifiers()>& host_source() {
  // Created on first use and empty until a source is set; get_remote takes empty to mean that the
  // host itself is to be asked.
  static std::function<HostIdentifiers()> source;
  return source;
}

std::string record_folder() { return platform::join_path(current_path(), kRecordFolder); }

// Why a serial number cannot name a file of its own in the record folder, or empty.
std::string file_name_fault(const std::string& serial) {
  // These names pass the character test below but would refer to the folder itself or its parent.
  if (serial == "." || serial == "..") return "it names a folder";
  // Taken as unsigned, so that the bytes of non-ASCII letters are not negative and do not count as
  // control characters.
  for (unsigned char c : serial) {
    if (c == '/' || c == '\\') return "it holds a path separator";
    if (c < 0x20 || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return "it holds a character that file names cannot hold";
  }
  return {};
}

// An empty member means that the value was not read. The query steps fill the members
// independently, and device_record decides which of them may be missing.
struct DeviceValues {
  std::optional<std::string> modelName, serialNumber, RNM, organizationName, fn_serial, datetime_reg, dateTime_end,
      ofdName, bootVersion, ffdVersion, INN, attribute_excise, attribute_marked, fnExecution;
  std::optional<Document> licenses;
};

constexpr int kMaxLicenceRecords = 1000;

// Reads the licences into an object keyed by licence number. The record type must be set before
// the list is begun, and the list's identifier is set again before every read and before the end.
Document read_licenses(Driver& d) {
  Document licenses = Document::object();
  d.set_param_int(fptr::PARAM_RECORDS_TYPE, fptr::RT_LICENSES);
  d.begin_read_records();
  const std::string records_id = d.get_param_str(fptr::PARAM_RECORDS_ID);
  for (int read = 0;; ++read) {
    d.set_param_str(fptr::PARAM_RECORDS_ID, records_id);
    // Any answer other than OK ends the list, so a failed read looks the same as its end.
    if (d.read_next_record() != fptr::OK) break;
    // A register holds a handful of licences; a driver that never ends the list
    // must not hold the collection forever.
    if (read == kMaxLicenceRecords) throw DriverError("the driver gives more than " +
                                                      std::to_string(kMaxLicenceRecords) + " licence records");
    unsigned number = d.get_param_int(fptr::PARAM_LICENSE_NUMBER);
    std::string name = d.get_param_str(fptr::PARAM_LICENSE_NAME);
    std::string from = d.get_param_datetime(fptr::PARAM_LICENSE_VALID_FROM).text();
    std::string until = d.get_param_datetime(fptr::PARAM_LICENSE_VALID_UNTIL).text();
    Document entry = Document::object();
    entry["name"] = name;
    entry["dateFrom"] = from;
    entry["dateUntil"] = until;
    licenses[std::to_string(number)] = entry;  // a number met again keeps its place
  }
  d.set_param_str(fptr::PARAM_RECORDS_ID, records_id);
  d.end_read_records();
  return licenses;
}

// The members that device and host records share, in their order.
void put_host_identity(Document& r, const HostIdentifiers& host, const std::optional<std::string>& now) {
  r["hostname"] = none_or(host.hostname);
  r["url_rms"] = none_or(host.url_rms);
  r["teamviewer_id"] = none_or(host.teamviewer_id);
  r["anydesk_id"] = none_or(host.anydesk_id);
  r["litemanager_id"] = none_or(host.litemanager_id);
  r["current_time"] = none_or(now);
}

// Builds the record or throws, so a partly read register never yields a partial record. Among the
// device values only datetime_reg may be missing and is then written as "None"; now appears twice,
// as current_time and as v_time.
Document device_record(const DeviceValues& v, const std::optional<std::string>& installed_version,
                       const HostIdentifiers& host, const std::optional<std::string>& now) {
  Document r = Document::object();
  auto put = [&](const char* key, const std::optional<std::string>& value) {
    if (!value) throw std::runtime_error(std::string("the value of '") + key + "' was not read");
    r[key] = *value;
  };
  put("modelName", v.modelName);
  put("serialNumber", v.serialNumber);
  put("RNM", v.RNM);
  put("organizationName", v.organizationName);
  put("fn_serial", v.fn_serial);
  r["datetime_reg"] = none_or(v.datetime_reg);
  put("dateTime_end", v.dateTime_end);
  put("ofdName", v.ofdName);
  put("bootVersion", v.bootVersion);
  put("ffdVersion", v.ffdVersion);
  put("INN", v.INN);
  put("attribute_excise", v.attribute_excise);
  put("attribute_marked", v.attribute_marked);
  put("fnExecution", v.fnExecution);
  // The version is empty if loading the driver failed before it was read; the text "Error" set by
  // get_atol_data does pass.
  put("installed_driver", installed_version);
  if (!v.licenses) throw std::runtime_error("the value of 'licenses' was not read");
  r["licenses"] = *v.licenses;
  put_host_identity(r, host, now);
  r["v_time"] = none_or(now);
  r["vc"] = version;
  return r;
}

// ---------------------------------------------------------------------------------
// Driver loading

bool file_exists(const std::string& path) {
  try {
    std::error_code ec;
    fs::file_status st = fs::status(platform::to_path(path), ec);
    // Tested before ec, because a missing file may set ec too and is an ordinary answer here, not
    // a failure.
    if (st.type() == fs::file_type::not_found) return false;
    if (ec) throw fs::filesystem_error("status", platform::to_path(path), ec);
    // A folder of that name counts as absent.
    return fs::is_regular_file(st);
  } catch (...) {
    logger_zerlin().error("Не удалось проверить наличие " + path, logging::current_failure());
    return false;
  }
}

// Keeps empty parts, so n separators always give n + 1 parts: "10.9..1" gives "10", "9", "" and
// "1".
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// A decimal integer with an optional sign, blanks around it allowed.
long long version_number(const std::string& part) {
  size_t b = part.find_first_not_of(" \t\r\n\f\v");
  size_t e = part.find_last_not_of(" \t\r\n\f\v");
  std::string s = b == std::string::npos ? std::string() : part.substr(b, e - b + 1);
  // The number of sign characters to skip. A sign alone or an empty part is refused, and at most
  // nine digits are taken so that stoll cannot overflow.
  size_t digits = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (s.size() == digits || s.size() - digits > 9 ||
      s.find_first_not_of("0123456789", digits) != std::string::npos)
    throw std::invalid_argument("'" + part + "' is not a version number");
  return std::stoll(s);
}

}  // namespace

// ---------------------------------------------------------------------------------

void set_host_identifiers_source(std::function<HostIdentifiers()> source) { host_source() = std::move(source); }

// A source that has been set replaces all five lookups; the two are not mixed.
HostIdentifiers get_remote() {
  if (host_source()) return host_source()();
  HostIdentifiers ids;
  ids.hostname = host::get_hostname();
  ids.url_rms = host::get_server_url();
  ids.teamviewer_id = host::get_teamviewer_id();
  ids.anydesk_id = host::get_anydesk_id();
  ids.litemanager_id = host::get_litemanager_id();
  return ids;
}

// Failures are logged and not passed on, so the collection continues with whatever old records
// remain. A missing folder is no failure and is not logged.
void rm_old_date() {
  const std::string folder = record_folder();
  try {
    fs::path p = platform::to_path(folder);
    if (!fs::exists(p)) return;
    // Each entry is tried once: a record held open elsewhere must not stall the collection.
    if (std::string err = platform::remove_tree(folder); !err.empty()) throw std::runtime_error(err);
    logger_zerlin().info("Старые данные успешно удалены");
  } catch (...) {
    logger_zerlin().error("Error: Не удалось удалить старые данные", logging::current_failure());
  }
}

// Writes the record of a host without a register. The file is named after two identifiers:
// teamviewer_id 123 and no anydesk_id give "TV123_ADNone.json". Failures here are left to the
// caller.
void get_date_non_kkt() {
  HostIdentifiers host = get_remote();
  std::optional<std::string> now = current_time();
  Document r = Document::object();
  put_host_identity(r, host, now);
  r["vc"] = version;
  const std::string stem = "TV" + none_or(host.teamviewer_id) + "_AD" + none_or(host.anydesk_id);
  // The identifiers come from other programs' files: they must not lead the record
  // out of the record folder.
  if (std::string fault = file_name_fault(stem); !fault.empty())
    throw std::invalid_argument("the host record's name '" + stem + ".json' cannot be a file name: " + fault);
  settings::create_json_file(record_folder(), stem + ".json", r);
}

// Has three outcomes: 1 for connected, 0 for not connected, and empty if the driver could not be
// asked or gave another answer. configured_plan treats 0 and empty differently, so they must not
// be merged.
std::optional<int> status_connect(Driver* handle, const std::optional<std::string>& port) {
  try {
    if (!handle) throw DriverError("there is no driver handle");
    int answer = handle->is_opened();
    if (answer == 1) {
      logger_zerlin().info("Соединение с ККТ установлено (" + none_or(port) + ")");
      return 1;
    }
    if (answer == 0) {
      logger_zerlin().info("Соединение с ККТ разорвано (" + none_or(port) + ")");
      return 0;
    }
    return std::nullopt;
  } catch (...) {
    logger_zerlin().error("Не удалось проверить статус соединения", logging::current_failure());
    return std::nullopt;
  }
}

// Expects an open connection. The queries run in four separate steps, so a failure in one is
// logged and the others still run; values read before the failure are kept.
void get_date_kkt(Driver& d, const std::optional<std::string>& port,
                  const std::optional<std::string>& installed_version) {
  DeviceValues v;
  auto step = [&](auto&& body, auto&& fallback) {
    try {
      body();
    } catch (...) {
      logger_zerlin().error("Не удалось сделать запрос к ФР", logging::current_failure());
      fallback();
    }
  };
  auto no_fallback = [] {};

  // Register and registration data.
  step(
      [&] {
        // The data type selects what the following query fetches, and the values are then read
        // from that answer, so each group of set, query and get must stay together and in this
        // order.
        d.set_param_int(fptr::PARAM_DATA_TYPE, fptr::DT_STATUS);
        d.query_data();
        v.modelName = d.get_param_str(fptr::PARAM_MODEL_NAME);
        v.serialNumber = d.get_param_str(fptr::PARAM_SERIAL_NUMBER);
        d.set_param_int(fptr::PARAM_FN_DATA_TYPE, fptr::FNDT_REG_INFO);
        d.fn_query_data();
        v.RNM = d.get_param_str(fptr::TAG_REGISTRATION_NUMBER);
        v.ofdName = d.get_param_str(fptr::TAG_OFD_NAME);
        v.organizationName = d.get_param_str(fptr::TAG_USER_NAME);
        v.INN = d.get_param_str(fptr::TAG_USER_INN);
        v.attribute_excise = d.get_param_bool(fptr::TAG_EXCISE_GOODS) ? "True" : "False";
        // Read last, so that if this request fails the values above are already stored. The
        // fallback runs for a failure anywhere in the step.
        v.attribute_marked = d.get_param_bool(fptr::PARAM_TRADE_MARKED_PRODUCTS) ? "True" : "False";
      },
      [&] { v.attribute_marked = kNotSupported; });

  // FN data.
  step(
      [&] {
        d.set_param_int(fptr::PARAM_FN_DATA_TYPE, fptr::FNDT_FN_INFO);
        d.fn_query_data();
        // The same parameter gave the register's own number in the first step; after this query it
        // gives the FN's.
        v.fn_serial = d.get_param_str(fptr::PARAM_SERIAL_NUMBER);
        v.fnExecution = d.get_param_str(fptr::PARAM_FN_EXECUTION);
      },
      [&] { v.fnExecution = kNotSupported; });

  // Registration date: the one registration, or the FN's first document after
  // re-registrations.
  step(
      [&] {
        d.set_param_int(fptr::PARAM_FN_DATA_TYPE, fptr::FNDT_LAST_REGISTRATION);
        d.fn_query_data();
        unsigned count = d.get_param_int(fptr::PARAM_REGISTRATIONS_COUNT);
        // With a count of 1 the answer already at hand carries the date. With 3, say, it describes
        // the latest registration, so document number 1 is fetched and its date is read below.
        if (count != 1) {
          d.set_param_int(fptr::PARAM_FN_DATA_TYPE, fptr::FNDT_DOCUMENT_BY_NUMBER);
          d.set_param_int(fptr::PARAM_DOCUMENT_NUMBER, 1);
          d.fn_query_data();
        }
        v.datetime_reg = d.get_param_datetime(fptr::PARAM_DATE_TIME).text();
      },
      no_fallback);

  // Validity, firmware, format version, licences; the connection is closed only
  // when all of them were read.
  step(
      [&] {
        d.set_param_int(fptr::PARAM_FN_DATA_TYPE, fptr::FNDT_VALIDITY);
        d.fn_query_data();
        v.dateTime_end = d.get_param_datetime(fptr::PARAM_DATE_TIME).text();
        d.set_param_int(fptr::PARAM_DATA_TYPE, fptr::DT_UNIT_VERSION);
        d.set_param_int(fptr::PARAM_UNIT_TYPE, fptr::UT_CONFIGURATION);
        d.query_data();
        v.bootVersion = d.get_param_str(fptr::PARAM_UNIT_VERSION);
        d.set_param_int(fptr::PARAM_FN_DATA_TYPE, fptr::FNDT_FFD_VERSIONS);
        d.fn_query_data();
        v.ffdVersion = std::to_string(d.get_param_int(fptr::PARAM_FFD_VERSION));
        // An exception while reading the licences leaves v.licenses empty, and device_record then
        // refuses the record.
        v.licenses = read_licenses(d);
        d.close();
        // Called for its log line; the answer is not used.
        status_connect(&d, port);
      },
      no_fallback);

  logger_zerlin().info("Данные от ККТ получены");

  // Device record.
  bool time_taken = false;
  std::optional<std::string> now;
  try {
    HostIdentifiers host = get_remote();
    now = current_time();
    time_taken = true;
    Document record = device_record(v, installed_version, host, now);
    // device_record has thrown by now if serialNumber is empty, so it can be dereferenced here and
    // below.
    if (std::string fault = file_name_fault(*v.serialNumber); !fault.empty())
      throw std::invalid_argument("the serial number '" + *v.serialNumber + "' cannot be a file name: " + fault);
    settings::create_json_file(record_folder(), *v.serialNumber + ".json", record);
  } catch (...) {
    logger_zerlin().error("Не удалось сохранить информацию от ККТ", logging::current_failure());
  }

  // Fiscals register, also without a record.
  if (!v.serialNumber) throw std::runtime_error("the register's serial number was not read");
  // These exceptions leave the function, unlike those in the steps above, and end the running
  // plan: a second slot or any remaining ports are then not tried.
  if (!v.fn_serial) throw std::runtime_error("the FN serial number was not read");
  if (!time_taken) throw std::runtime_error("the time of the collection was not taken");
  settings::update_correlation_fiscals(*v.serialNumber, *v.fn_serial, now);
}

// Builds the settings text for the driver from one slot. Type 1 is a serial port, type 2 is
// TCP/IP, and every other type is taken as USB.
std::string slot_settings_text(const Document& slot) {
  const Document* rate_value = member(slot, "com_baudrate");
  // Checked for every kind of slot: a rate the driver does not know fails the attempt.
  Document rate = is_set(rate_value) ? Document(baud_rate(rate_value)) : Document(nullptr);
  const Document& type = slot.at("type_connect");
  Document s = Document::object();
  if (type_is(type, 1)) {
    s["Model"] = fptr::MODEL_ATOL_AUTO;
    s["Port"] = fptr::PORT_COM;
    // A missing port name is passed on as null and is not refused here.
    s["ComFile"] = value_or_null(slot, "com_port");
    s["BaudRate"] = rate;
  } else if (type_is(type, 2)) {
    s["Model"] = fptr::MODEL_ATOL_AUTO;
    s["Port"] = fptr::PORT_TCPIP;
    s["IPAddress"] = value_or_null(slot, "ip");
    s["IPPort"] = value_or_null(slot, "ip_port");
  } else {
    // For USB the model and port are written as strings, while the two branches above write them
    // as numbers.
    s["Model"] = std::to_string(fptr::MODEL_ATOL_AUTO);
    s["Port"] = std::to_string(fptr::PORT_USB);
  }
  std::string text;
  write_settings_json(text, s);
  return text;
}

// Connects through slot 0 or 1, the two that slots_of has checked. The label says only that no
// step threw; whether the register is connected is for status_connect to find out, which callers
// ask even after an empty result.
std::optional<std::string> connect_kkt(Driver& d, int slot_index) {
  try {
    // Must stay in scope while slot is used, because slot refers into it.
    const Document config = read_connect();
    const Document& slot = slots_of(config)[static_cast<size_t>(slot_index)];
    d.set_settings(slot_settings_text(slot));
    d.apply_single_settings();
    d.open();
    return port_label(slot);
  } catch (...) {
    logger_zerlin().error("Не удалось установить соединение с ККТ", logging::current_failure());
    return std::nullopt;
  }
}

namespace {

// Tries slot 0, then slot 1 if its type is 1 or 2, whatever became of the first. An exception from
// get_date_kkt for slot 0 leaves the function and skips the rest.
void configured_plan(Driver* handle, const Document& slots, std::int64_t timeout,
                     const std::optional<std::string>& installed_version) {
  if (!handle) throw DriverError("there is no driver handle");
  auto port0 = connect_kkt(*handle, 0);
  auto status0 = status_connect(handle, port0);
  if (status0 == 1) {
    // Comes after the connection is confirmed, so that an unreachable register does not cost the
    // records of an earlier run.
    rm_old_date();
    get_date_kkt(*handle, port0, installed_version);
  }
  const Document& type1 = slots[1].at("type_connect");
  if (type_is(type1, 1) || type_is(type1, 2)) {
    if (type_is(type1, 2) && timeout != 0) wait_seconds(timeout);
    auto port1 = connect_kkt(*handle, 1);
    // Old records are not removed here, since that would also delete the record just written for
    // slot 0.
    if (status_connect(handle, port1) == 1) get_date_kkt(*handle, port1, installed_version);
  }
  // Only a clear "not connected" from slot 0 leads to the host record. An empty status does not,
  // and the outcome of slot 1 plays no part.
  if (status0 == 0) get_date_non_kkt();
}

void auto_detect_plan(Driver* handle, const Document& slot0, const std::optional<std::string>& installed_version) {
  auto ports = get_atol_port_dict();
  // Both a failed detection and an empty list produce the host record. The failed one then throws
  // below, while the empty one runs the loop zero times.
  if (!ports || ports->empty()) {
    get_date_non_kkt();
  } else {
    Document shown = Document::object();
    for (const auto& [key, name] : *ports) shown[key] = name;
    logger_zerlin().info("Найдены порты: " + settings::to_dump(shown));
  }
  if (!ports) throw std::runtime_error("the serial ports could not be detected");

  const Document* rate_value = member(slot0, "com_baudrate");
  // The default applies only if the key is absent. A null value reaches baud_rate as "None" and
  // throws at the first port.
  const Document rate = rate_value ? *rate_value : Document("115200");
  bool folder_deleted = false;
  for (const auto& [key, name] : *ports) {
    // The port name goes into the text as it is.
    const std::string text = "{\"Model\": " + std::to_string(fptr::MODEL_ATOL_AUTO) +
                             ", \"Port\": " + std::to_string(fptr::PORT_COM) + ", \"ComFile\": \"" + name +
                             "\", \"BaudRate\": " + std::to_string(baud_rate(&rate)) + "}";
    if (!handle) throw DriverError("there is no driver handle");
    handle->set_settings(text);
    handle->open();
    if (status_connect(handle, name) == 1) {
      // Cleared once, at the first port that connects; doing it again would delete the records of
      // registers found earlier in this loop.
      if (!folder_deleted) {
        rm_old_date();
        folder_deleted = true;
      }
      get_date_kkt(*handle, name, installed_version);
    }
  }
}

}  // namespace

// Waits if slot 0 is TCP/IP, then runs one of the two plans. What fails inside a plan is logged
// and ends there, so the caller sees only configuration faults.
void connection_plan(Driver* handle, const std::optional<std::string>& installed_version) {
  // Failures up to the first wait are faults of connect.json that end the collection.
  const Document config = read_connect();
  // In seconds, 15 if not set; 0 switches off the waits before both slots.
  const std::int64_t timeout = settings::setting_int(config, {"timeout_to_ip_port"}, 15);
  const Document& slots = slots_of(config);
  const Document& type0 = slots[0].at("type_connect");
  if (type_is(type0, 2) && timeout != 0) wait_seconds(timeout);

  try {
    // Type 0 asks for port detection and looks at slot 0 only for its rate. A stored false counts
    // as 0 too; anything else goes to the configured slots.
    if (!type_is(type0, 0))
      configured_plan(handle, slots, timeout, installed_version);
    else
      auto_detect_plan(handle, slots[0], installed_version);
  } catch (...) {
    logger_zerlin().error("Не удалось подключиться к ККТ", logging::current_failure());
  }
}

std::string priority_library_path() { return platform::join_path(current_path(), platform::driver_library_name()); }

// Loads the driver, preferring a library file in the working folder, and then runs the connection
// plan. A failure while loading is logged and the plan still runs with whatever handle exists,
// possibly none.
void get_atol_data() {
  const std::string fptr10_path = priority_library_path();
  std::unique_ptr<Driver> handle;
  std::optional<std::string> installed_version;
  try {
    if (file_exists(fptr10_path)) {
      logger_zerlin().info("Будет использоваться приоритетный файл библиотеки '" + fptr10_path + "'");
      try {
        // Opened only to learn the version of the installed driver, and released at the end of
        // this block before the preferred file is loaded.
        auto installed = Driver::create("", Generation::v10_8);
        installed_version = installed->version();
      } catch (...) {
        logger_zerlin().error("Не удалось проверить версию установленного драйвера", logging::current_failure());
        // A text instead of an empty value, because device_record refuses a record without a
        // version.
        installed_version = "Error";
      }
      handle = Driver::create(fptr10_path, Generation::v10_8);
    } else {
      handle = Driver::create("", Generation::v10_8);
      installed_version = handle->version();
    }

    const std::string driver_version = handle->version();
    logger_zerlin().info("Инициализирован драйвер версии " + driver_version);
    const std::vector<std::string> parts = split(driver_version, '.');
    // Fewer than three parts end the whole collection here. Three or more than four throw instead,
    // so "10.8.1" is logged and the plan goes on with the handle already created.
    if (parts.size() < 3) {
      logger_zerlin().info("Некорректный формат версии");
      return;
    }
    if (parts.size() != 4)
      throw std::invalid_argument("version '" + driver_version + "' does not have four parts");
    const long long major = version_number(parts[0]);
    const long long minor = version_number(parts[1]);
    // The last two parts are checked for being numbers, but their values are not used.
    version_number(parts[2]);
    version_number(parts[3]);
    if (major == 10 && minor >= 9) {
      // The old handle is released before the new one is created. If creating it throws, the
      // handle stays empty and the plan receives null.
      handle.reset();
      handle = Driver::create(file_exists(fptr10_path) ? fptr10_path : "", Generation::v10_9);
    }
  } catch (...) {
    logger_zerlin().error("Не удалось инициализировать драйвер", logging::current_failure());
  }
  // The plan borrows the handle, which stays owned here until the function ends.
  connection_plan(handle.get(), installed_version);
}

}  // namespace zerlin::collector
