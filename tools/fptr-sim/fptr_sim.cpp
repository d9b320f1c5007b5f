// A simulated cash-register driver with the real C interface of fptr10, scripted by a
// JSON scenario. README.md beside this file describes the scenario and the call log.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/utf8.h"
#include "platform/module_path.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif
#if defined(_WIN32)
#define FPTR_SIM_EXPORT extern "C" __declspec(dllexport)
#else
#define FPTR_SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The driver's parameter ids and selectors, as the driver defines them (kept apart
// from the collector's own table on purpose: the simulator stands for the driver).
enum : int {
  kSerialNumber = 65559,
  kDataType = 65587,
  kDateTime = 65590,
  kDocumentNumber = 65598,
  kModelName = 65603,
  kUnitVersion = 65604,
  kUnitType = 65609,
  kLicenseNumber = 65610,
  kFnDataType = 65622,
  kDocumentsCount = 65625,
  kFfdVersion = 65629,
  kRegistrationsRemain = 65637,
  kRegistrationsCount = 65638,
  kRecordsType = 65668,
  kFnNeedReplacement = 65686,
  kFnResourceExhausted = 65687,
  kFnMemoryOverflow = 65688,
  kFnOfdTimeout = 65689,
  kFnCriticalError = 65690,
  kFnFlags = 65720,
  kRecordsId = 65764,
  kLicenseName = 65821,
  kLicenseValidFrom = 65824,
  kLicenseValidUntil = 65825,
  kTradeMarkedProducts = 65855,
  kFnExecution = 65874,
};
constexpr int kError = -1;

// ---- text ------------------------------------------------------------------------

fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string env(const char* name) {
#if defined(_WIN32)
  std::wstring wname(name, name + std::char_traits<char>::length(name));
  const wchar_t* v = ::_wgetenv(wname.c_str());
  if (!v) return {};
  auto u8 = fs::path(v).u8string();
  return std::string(u8.begin(), u8.end());
#else
  const char* v = std::getenv(name);
  return v ? v : "";
#endif
}

// The driver boundary's own conversions; scenario texts are UTF-8 (the JSON parser
// checked them).
std::wstring widen(const std::string& s) { return zerlin::to_wide(s); }

// The call log shows what arrived; text that is not Unicode is named, not converted.
std::string narrow(const wchar_t* w) {
  if (!w) return "(null)";
  try {
    return zerlin::from_wide(w);
  } catch (const zerlin::TextError&) {
    return "(not Unicode)";
  }
}

// ---- scenario and call log ---------------------------------------------------------

void record(const std::string& line) {
  const std::string path = env("FPTR_SIM_LOG");
  if (path.empty()) return;
  std::ofstream out(path_of(path), std::ios::binary | std::ios::app);
  out << line << '\n';
}

void anchor() {}

// fptr-sim.json beside this library, else the file FPTR_SIM_SCENARIO names, else an
// empty scenario. Read afresh on each use, so that a test can change it between runs.
// Quietly: an unreadable scenario is not logged (while the library is being loaded).
json load_scenario(bool* ok, bool quietly = false) {
  *ok = true;
  std::string path;
  const auto self = zerlin::platform::module_path_of(reinterpret_cast<const void*>(&anchor));
  if (self.ok()) {
    fs::path beside = path_of(*self).parent_path() / "fptr-sim.json";
    std::error_code ec;
    if (fs::is_regular_file(beside, ec)) {
      auto u8 = beside.u8string();
      path.assign(u8.begin(), u8.end());
    }
  }
  if (path.empty()) path = env("FPTR_SIM_SCENARIO");
  if (path.empty()) return json::object();
  std::ifstream in(path_of(path), std::ios::binary);
  json doc = json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), nullptr,
                         false);
  if (!in.good() && !in.eof()) doc = json(json::value_t::discarded);
  if (doc.is_discarded() || !doc.is_object()) {
    if (!quietly) record("scenario unreadable: " + path);
    *ok = false;
    return json::object();
  }
  return doc;
}

// ---- one driver instance -------------------------------------------------------------

struct Instance {
  json scenario;
  json settings = json::object();
  const json* reg = nullptr;  // the register the settings reached
  bool opened = false;
  std::map<int, json> in;      // parameters the caller set
  json answer = json::object();  // parameters of the last query, by id
  std::string records_id;
  size_t next_record = 0;
};

Instance* of(void* h) { return static_cast<Instance*>(h); }

bool fails(const Instance& s, const char* what) {
  if (!s.reg) return false;
  auto it = s.reg->find("fail");
  if (it == s.reg->end() || !it->is_array()) return false;
  for (const auto& f : *it)
    if (f == what) return true;
  return false;
}

long long in_int(const Instance& s, int id) {
  auto it = s.in.find(id);
  return it != s.in.end() && it->second.is_number() ? it->second.get<long long>() : -1;
}

// Copies register members into the answer under their parameter ids.
int answer(Instance& s, const char* what, std::initializer_list<std::pair<int, const char*>> members) {
  s.answer = json::object();
  if (!s.opened || !s.reg || fails(s, what)) return kError;
  for (const auto& [id, key] : members) {
    auto it = s.reg->find(key);
    if (it != s.reg->end()) s.answer[std::to_string(id)] = *it;
  }
  return 0;
}

const json* answered(const Instance& s, int id) {
  auto it = s.answer.find(std::to_string(id));
  return it == s.answer.end() ? nullptr : &*it;
}

// A text answer: "text", {"repeat": "ab", "times": N}, {"utf16": [code units]}, or
// any of these with "claim_size": N (the size reported, whatever the text).
std::wstring text_of(const json& v, std::optional<long long>* claim) {
  if (v.is_string()) return widen(v.get<std::string>());
  if (!v.is_object()) return {};
  if (v.contains("claim_size")) *claim = v["claim_size"].get<long long>();
  if (v.contains("repeat")) {
    std::wstring unit = widen(v["repeat"].get<std::string>());
    std::wstring out;
    for (long long i = 0, n = v.value("times", 0LL); i < n; ++i) out += unit;
    return out;
  }
  if (v.contains("utf16")) {
    std::wstring out;
    for (const auto& u : v["utf16"]) out += static_cast<wchar_t>(u.get<unsigned>());
    return out;
  }
  return v.contains("text") ? widen(v["text"].get<std::string>()) : std::wstring();
}

bool date_time_of(const json& v, int out[6]) {
  if (v.is_array() && v.size() == 6) {
    for (int i = 0; i < 6; ++i) out[i] = v[i].get<int>();
    return true;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    return std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]) == 6;
  }
  return false;
}

// The FN's warning byte as the flags set in the scenario make it, when the scenario
// does not give the byte itself.
unsigned flags_byte(const Instance& s) {
  static const std::pair<const char*, unsigned> kBits[] = {{"fn_need_replacement", 0x01},
                                                           {"fn_resource_exhausted", 0x02},
                                                           {"fn_memory_overflow", 0x04},
                                                           {"fn_ofd_timeout", 0x08},
                                                           {"fn_critical_error", 0x80}};
  unsigned byte = 0;
  for (const auto& [key, bit] : kBits) {
    auto it = s.reg->find(key);
    if (it != s.reg->end() && ((it->is_boolean() && it->get<bool>()) || (it->is_number() && it->get<double>() != 0)))
      byte |= bit;
  }
  return byte;
}

// ---- faults and noise ------------------------------------------------------------------

// A driver that hangs, crashes or ends the process; the service must outlive it.

[[noreturn]] void hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// A real access violation. The sanitizers' checks and SIGSEGV handler are kept out of
// the way, so that the process dies of the signal as it would without them.
#if defined(__GNUC__)
[[noreturn]] __attribute__((noinline, no_sanitize("address", "undefined"))) void crash() {
#else
[[noreturn]] void crash() {
#endif
#if !defined(_WIN32)
  std::signal(SIGSEGV, SIG_DFL);
#endif
  int* volatile nowhere = nullptr;
  *nowhere = 1;
  std::abort();  // not reached
}

void act(const std::string& action) {
#if !defined(_WIN32)
  // "spawn:<action>": first a process of the driver's own that lives on (as a helper
  // a driver starts would), then the action.
  if (action.rfind("spawn:", 0) == 0) {
    if (fork() == 0) {
      for (;;) pause();
    }
    act(action.substr(6));
    return;
  }
#endif
  if (action == "hang") hang();
  if (action == "crash") crash();
  if (action == "abort") std::abort();
  if (action == "exit") std::exit(0);
  if (action.rfind("exit:", 0) == 0) std::exit(std::atoi(action.c_str() + 5));
}

// The settings text last given names the port when its ComFile or IPAddress is it.
bool at_port(const json& settings, const json& port) {
  for (const char* key : {"ComFile", "IPAddress"}) {
    auto it = settings.find(key);
    if (it != settings.end() && *it == port) return true;
  }
  return false;
}

// Fires the scenario's faults for `call`; `s` is the instance of a call with a handle.
void fault(const json& scenario, const std::string& call, const Instance* s) {
  auto faults = scenario.find("faults");
  if (faults == scenario.end() || !faults->is_array()) return;
  for (const auto& f : *faults) {
    if (!f.is_object() || f.value("call", json()) != call) continue;
    if (s && f.contains("port") && !at_port(s->settings, f.at("port"))) continue;
    const int type_id = call == "query_data" ? kDataType : call == "fn_query_data" ? kFnDataType : 0;
    if (s && type_id && f.contains("data_type") && f.at("data_type") != in_int(*s, type_id)) continue;
    auto action = f.find("action");
    if (action != f.end() && action->is_string()) act(action->get<std::string>());
  }
}

// Drivers print; whoever loads one must not take its stdout or stderr for a channel.
void noise(const json& scenario, const char* call) {
  auto it = scenario.find("noise");
  if (it == scenario.end() || *it != true) return;
  static unsigned calls = 0;
  std::string junk = std::string("fptr-sim noise: ") + call + "\n";
  if (++calls % 2 == 0) junk += "\x01\x02\xff";  // no newline after it
  for (FILE* out : {stdout, stderr}) {
    std::fwrite(junk.data(), 1, junk.size(), out);
    std::fflush(out);
  }
}

// Runs while the library is being loaded, as a driver's own initialisation does.
[[maybe_unused]] const bool kLoaded = [] {
  bool ok = false;
  json sc = load_scenario(&ok, true);
  noise(sc, "load");
  fault(sc, "load", nullptr);
  return true;
}();

}  // namespace

// ---- the C interface -------------------------------------------------------------------

FPTR_SIM_EXPORT int libfptr_create(void** handle) {
  bool ok = false;
  json sc = load_scenario(&ok);
  noise(sc, "create");
  int rc = ok ? sc.value("create_result", 0) : 1;
  record("create -> " + std::to_string(rc));
  fault(sc, "create", nullptr);
  if (rc != 0) return rc;
  auto* s = new Instance;
  s->scenario = std::move(sc);
  *handle = s;
  return 0;
}

FPTR_SIM_EXPORT void libfptr_destroy(void** handle) {
  Instance* s = handle ? of(*handle) : nullptr;
  if (s) noise(s->scenario, "destroy");
  record("destroy");
  if (s) {
    fault(s->scenario, "destroy", s);
    delete s;
    *handle = nullptr;
  }
}

FPTR_SIM_EXPORT const char* libfptr_get_version_string() {
  static std::string version;  // the text handed out stays valid until the next call
  bool ok = false;
  json sc = load_scenario(&ok);
  noise(sc, "get_version_string");
  version = sc.value("version", std::string("10.9.5.0"));
  record("get_version_string -> " + version);
  fault(sc, "get_version_string", nullptr);
  return version.c_str();
}

FPTR_SIM_EXPORT int libfptr_set_settings(void* h, const wchar_t* text) {
  auto& s = *of(h);
  noise(s.scenario, "set_settings");
  std::string utf8 = narrow(text);
  record("set_settings " + utf8);
  json parsed = json::parse(utf8, nullptr, false);
  s.settings = parsed.is_object() ? parsed : json::object();
  fault(s.scenario, "set_settings", &s);
  return parsed.is_object() ? 0 : kError;
}

FPTR_SIM_EXPORT int libfptr_apply_single_settings(void* h) {
  auto& s = *of(h);
  noise(s.scenario, "apply_single_settings");
  record("apply_single_settings");
  fault(s.scenario, "apply_single_settings", &s);
  return 0;
}

FPTR_SIM_EXPORT int libfptr_open(void* h) {
  auto& s = *of(h);
  noise(s.scenario, "open");
  s.reg = nullptr;
  s.opened = false;
  auto regs = s.scenario.find("registers");
  if (regs != s.scenario.end() && regs->is_array()) {
    for (const auto& r : *regs) {
      const json match = r.value("match", json::object());
      bool all = true;
      for (const auto& [key, value] : match.items()) all = all && s.settings.contains(key) && s.settings[key] == value;
      if (all) {
        s.reg = &r;
        break;
      }
    }
  }
  s.opened = s.reg && s.reg->value("opens", true);
  record(std::string("open -> ") + (s.opened ? "0" : "-1"));
  fault(s.scenario, "open", &s);
  return s.opened ? 0 : kError;
}

FPTR_SIM_EXPORT int libfptr_close(void* h) {
  auto& s = *of(h);
  noise(s.scenario, "close");
  record("close");
  fault(s.scenario, "close", &s);
  s.opened = false;
  return 0;
}

FPTR_SIM_EXPORT int libfptr_is_opened(void* h) {
  auto& s = *of(h);
  noise(s.scenario, "is_opened");
  int answer = s.reg && s.reg->contains("is_opened") ? (*s.reg)["is_opened"].get<int>() : (s.opened ? 1 : 0);
  record("is_opened -> " + std::to_string(answer));
  fault(s.scenario, "is_opened", &s);
  return answer;
}

FPTR_SIM_EXPORT void libfptr_set_param_int(void* h, int id, unsigned int value) {
  auto& s = *of(h);
  noise(s.scenario, "set_param_int");
  record("set_param_int " + std::to_string(id) + " " + std::to_string(value));
  fault(s.scenario, "set_param_int", &s);
  s.in[id] = value;
}

FPTR_SIM_EXPORT void libfptr_set_param_str(void* h, int id, const wchar_t* value) {
  auto& s = *of(h);
  noise(s.scenario, "set_param_str");
  std::string text = narrow(value);
  record("set_param_str " + std::to_string(id) + " " + text);
  fault(s.scenario, "set_param_str", &s);
  s.in[id] = text;
}

FPTR_SIM_EXPORT int libfptr_query_data(void* h) {
  auto& s = *of(h);
  noise(s.scenario, "query_data");
  long long type = in_int(s, kDataType);
  int rc = kError;
  if (type == 0)
    rc = answer(s, "status", {{kModelName, "model_name"}, {kSerialNumber, "serial_number"}});
  else if (type == 2 && in_int(s, kUnitType) == 1)
    rc = answer(s, "unit_version", {{kUnitVersion, "unit_version"}});
  else
    s.answer = json::object();
  record("query_data " + std::to_string(type) + " -> " + std::to_string(rc));
  fault(s.scenario, "query_data", &s);
  return rc;
}

FPTR_SIM_EXPORT int libfptr_fn_query_data(void* h) {
  auto& s = *of(h);
  noise(s.scenario, "fn_query_data");
  long long type = in_int(s, kFnDataType);
  int rc = kError;
  switch (type) {
    case 9:
      rc = answer(s, "reg_info",
                  {{1037, "rnm"}, {1046, "ofd_name"}, {1048, "organization_name"}, {1018, "inn"}, {1207, "excise"},
                   {kTradeMarkedProducts, "marked"}});
      break;
    case 1:
      rc = answer(s, "ofd_exchange",
                  {{kDocumentsCount, "unsent_documents"}, {kDocumentNumber, "first_unsent_number"},
                   {kDateTime, "first_unsent"}});
      break;
    case 2:
      rc = answer(s, "fn_info",
                  {{kSerialNumber, "fn_serial"}, {kFnExecution, "fn_execution"}, {kFnFlags, "fn_flags"},
                   {kFnNeedReplacement, "fn_need_replacement"}, {kFnResourceExhausted, "fn_resource_exhausted"},
                   {kFnMemoryOverflow, "fn_memory_overflow"}, {kFnOfdTimeout, "fn_ofd_timeout"},
                   {kFnCriticalError, "fn_critical_error"}});
      if (rc == 0 && !s.answer.contains(std::to_string(kFnFlags))) s.answer[std::to_string(kFnFlags)] = flags_byte(s);
      break;
    case 3:
      rc = answer(s, "last_registration", {{kRegistrationsCount, "registrations"}, {kDateTime, "last_registration"}});
      break;
    case 13:
      rc = in_int(s, kDocumentNumber) == 1 ? answer(s, "document_by_number", {{kDateTime, "first_document"}})
                                           : answer(s, "document_by_number", {});
      break;
    case 8: rc = answer(s, "validity", {{kDateTime, "validity"}, {kRegistrationsRemain, "registrations_remain"}}); break;
    case 7: rc = answer(s, "ffd_versions", {{kFfdVersion, "ffd_version"}}); break;
    default: s.answer = json::object();
  }
  record("fn_query_data " + std::to_string(type) + " -> " + std::to_string(rc));
  fault(s.scenario, "fn_query_data", &s);
  return rc;
}

FPTR_SIM_EXPORT int libfptr_get_param_str(void* h, int id, wchar_t* buf, int size) {
  auto& s = *of(h);
  noise(s.scenario, "get_param_str");
  const json* v = answered(s, id);
  std::optional<long long> claim;
  std::wstring text = v ? text_of(*v, &claim) : std::wstring();
  int needed = static_cast<int>(text.size() + 1);
  if (buf && size > 0) {
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buf);
    buf[n] = L'\0';
  }
  int rc = claim ? static_cast<int>(*claim) : needed;
  record("get_param_str " + std::to_string(id) + " [" + std::to_string(size) + "] -> " + std::to_string(rc));
  fault(s.scenario, "get_param_str", &s);
  return rc;
}

FPTR_SIM_EXPORT unsigned int libfptr_get_param_int(void* h, int id) {
  auto& s = *of(h);
  noise(s.scenario, "get_param_int");
  const json* v = answered(s, id);
  unsigned value = v && v->is_number() ? v->get<unsigned>() : v && v->is_boolean() ? v->get<bool>() : 0;
  record("get_param_int " + std::to_string(id) + " -> " + std::to_string(value));
  fault(s.scenario, "get_param_int", &s);
  return value;
}

FPTR_SIM_EXPORT int libfptr_get_param_bool(void* h, int id) {
  auto& s = *of(h);
  noise(s.scenario, "get_param_bool");
  const json* v = answered(s, id);
  int value = v && ((v->is_boolean() && v->get<bool>()) || (v->is_number() && v->get<double>() != 0)) ? 1 : 0;
  record("get_param_bool " + std::to_string(id) + " -> " + std::to_string(value));
  fault(s.scenario, "get_param_bool", &s);
  return value;
}

FPTR_SIM_EXPORT void libfptr_get_param_datetime(void* h, int id, int* year, int* month, int* day, int* hour,
                                                int* minute, int* second) {
  auto& s = *of(h);
  noise(s.scenario, "get_param_datetime");
  const json* v = answered(s, id);
  int t[6] = {0, 0, 0, 0, 0, 0};
  if (!v || !date_time_of(*v, t)) std::fill(t, t + 6, 0);
  *year = t[0], *month = t[1], *day = t[2], *hour = t[3], *minute = t[4], *second = t[5];
  record("get_param_datetime " + std::to_string(id));
  fault(s.scenario, "get_param_datetime", &s);
}

FPTR_SIM_EXPORT int libfptr_begin_read_records(void* h) {
  auto& s = *of(h);
  noise(s.scenario, "begin_read_records");
  int rc = kError;
  s.answer = json::object();
  if (in_int(s, kRecordsType) == 4 && s.opened && !fails(s, "licenses")) {
    s.records_id = "licenses-1";
    s.next_record = 0;
    s.answer[std::to_string(kRecordsId)] = s.records_id;
    rc = 0;
  }
  record("begin_read_records -> " + std::to_string(rc));
  fault(s.scenario, "begin_read_records", &s);
  return rc;
}

FPTR_SIM_EXPORT int libfptr_read_next_record(void* h) {
  auto& s = *of(h);
  noise(s.scenario, "read_next_record");
  int rc = kError;
  auto id = s.in.find(kRecordsId);
  const json licenses = s.reg ? s.reg->value("licenses", json::array()) : json::array();
  s.answer = json::object();
  if (!s.records_id.empty() && id != s.in.end() && id->second == s.records_id && s.next_record < licenses.size()) {
    const json& l = licenses[s.next_record++];
    s.answer[std::to_string(kLicenseNumber)] = l.value("number", 0);
    if (l.contains("name")) s.answer[std::to_string(kLicenseName)] = l["name"];
    if (l.contains("from")) s.answer[std::to_string(kLicenseValidFrom)] = l["from"];
    if (l.contains("until")) s.answer[std::to_string(kLicenseValidUntil)] = l["until"];
    rc = 0;
  }
  record("read_next_record -> " + std::to_string(rc));
  fault(s.scenario, "read_next_record", &s);
  return rc;
}

#if !defined(FPTR_SIM_WITHOUT_END_READ_RECORDS)
FPTR_SIM_EXPORT int libfptr_end_read_records(void* h) {
  auto& s = *of(h);
  noise(s.scenario, "end_read_records");
  record("end_read_records");
  fault(s.scenario, "end_read_records", &s);
  s.records_id.clear();
  return 0;
}
#endif
