#include "metrics/facts.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "base/program.h"
#include "base/timestamp.h"
#include "logging/logger.h"
#include "metrics/testing.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "settings/fiscals.h"
#include "settings/fn_watch.h"
#include "settings/json_text.h"
#include "settings/record_files.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"

namespace zerlin::metrics {
using logging::logger_service;
using settings::Document;
namespace fs = std::filesystem;
namespace key = settings::record_key;

namespace {

struct State {
  std::mutex mu;
  std::string folder;  // empty: off
  bool up = true;
  std::optional<std::int64_t> start_time, run_mode;
  std::optional<std::string> collection_since;
  bool collected = false;  // this run made a collection
  std::map<std::string, Outcome> outcomes;
  std::uint64_t sent = 0, failed = 0;
  std::map<std::string, std::uint64_t> driver_faults;  // by cause
  std::function<std::optional<std::size_t>()> kept_notices;
  bool error_reported = false;
  std::set<std::string> warned;
  // service.json could not be read at start: the setting is read again at each call.
  bool start_pending = false;
  // What was last read well, for a read that fails.
  std::optional<Document> last_config;
  std::map<std::string, Document> last_records;  // by path
};

State& state() {
  static State s;
  return s;
}

// A JSON file read without touching it: the file is written often, and a missing or
// broken record is not this writer's to report. A file that is there and cannot be
// read is another matter: its ERROR line names it with the system's reason, and the
// caller goes on with what it last read well. The monitoring file never ends or
// changes the run.
struct QuietRead {
  std::optional<Document> doc;  // an object that was read
  bool unreadable = false;      // there, and not read: logged
};

QuietRead read_quietly(const std::string& path) {
  QuietRead out;
  try {
    platform::Result<std::string> bytes = platform::read_file(path);
    if (!bytes.ok()) {
      if (bytes.code() != platform::Errc::not_found && bytes.code() != platform::Errc::is_a_directory) {
        out.unreadable = true;
        settings::log_unreadable(path, bytes.message());
      }
      return out;
    }
    Document doc = Document::parse(*bytes, nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) out.doc = std::move(doc);
  } catch (const std::exception&) {
  }
  return out;
}

std::optional<std::string> text_at(const Document& doc, const char* key) { return settings::record_text(doc, key); }

std::optional<std::int64_t> whole_at(const Document& doc, const char* key) {
  auto text = text_at(doc, key);
  return text ? settings::parse_whole_number(*text) : std::nullopt;
}

std::optional<std::int64_t> time_at(const Document& doc, const char* key) {
  auto text = text_at(doc, key);
  return text ? unix_seconds(*text) : std::nullopt;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(platform::clock().now().time_since_epoch()).count();
}

// The device records of the record folder by serial number (host records have none).
std::map<std::string, Document> device_records(State& st) {
  std::map<std::string, Document> out;
  std::map<std::string, Document> good;
  std::error_code ec;
  fs::directory_iterator it(platform::to_path(settings::record_folder()), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Named as no register's record, or as that of an empty serial number (".json"): left out.
    const auto named = settings::serial_of_record_file(platform::from_path(it->path().filename()));
    if (!named || named->empty()) continue;
    // A folder of that name holds no record.
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    const std::string path = platform::from_path(it->path());
    settings::DeviceRecordRead read = settings::read_device_record(path);
    std::optional<Document> record;
    if (read.ok()) record = std::move(read.record);
    if (read.fault == settings::DeviceRecordRead::Fault::unreadable) {
      settings::log_unreadable(path, read.reason);
      if (auto last = st.last_records.find(path); last != st.last_records.end()) record = last->second;
    }
    if (!record) continue;
    good.emplace(path, *record);
    if (auto serial = text_at(*record, key::serial_number)) out.emplace(*serial, std::move(*record));
  }
  st.last_records = std::move(good);
  return out;
}

// service.json, or what was last read well of it when it cannot be read now.
std::optional<Document> read_config(State& st) {
  QuietRead read = read_quietly(settings::service_json_path());
  if (read.doc) {
    st.last_config = read.doc;
    return read.doc;
  }
  if (read.unreadable) {
    if (!st.last_config) st.last_config = settings::last_good_service_json();
    return st.last_config;
  }
  return std::nullopt;
}

RegisterFacts facts_of(const std::string& serial, const Document* entry, const Document* record, const State& st,
                       std::int64_t now) {
  RegisterFacts r;
  r.serial = serial;
  if (record) {
    r.fn_serial = text_at(*record, key::fn_serial);
    r.model = text_at(*record, key::model_name);
    r.inn = text_at(*record, key::inn);
    r.rnm = text_at(*record, key::rnm);
    r.last_collection = time_at(*record, key::current_time);
    r.fn_validity_end = time_at(*record, key::date_time_end);
    r.last_confirmed = time_at(*record, key::v_time);
    if (auto it = record->find(key::fn_health); it != record->end() && it->is_object()) {
      namespace h = settings::fn_health;
      r.unsent_documents = whole_at(*it, h::unsent_documents);
      r.oldest_unsent = time_at(*it, h::first_unsent_time);
      for (const char* flag : h::flags)
        if (auto v = text_at(*it, flag); v && (*v == "True" || *v == "False")) r.fn_flags.emplace_back(flag, *v == "True");
      r.registrations_remain = whole_at(*it, h::registrations_remain);
    }
  }
  if (entry) {
    // The register's own entry is what the validation reads and writes.
    if (!r.fn_serial) r.fn_serial = text_at(*entry, settings::fiscals_key::fn_serial);
    if (auto v = time_at(*entry, settings::fiscals_key::v_time)) r.last_confirmed = v;
  }
  if (r.last_confirmed) r.unverified_seconds = std::max<std::int64_t>(0, now - *r.last_confirmed);
  if (st.collection_since) {
    const auto since = parse_timestamp(*st.collection_since);
    const auto read_at = record ? text_at(*record, key::current_time) : std::nullopt;
    const auto read = read_at ? parse_timestamp(*read_at) : std::nullopt;
    r.collection_succeeded = since && read && *read >= *since;
  } else if (!st.collected && entry && !record) {
    // No collection in this run (a validating start): the last collection, at an
    // earlier start, leaves records only of the registers it read.
    r.collection_succeeded = false;
  }
  if (auto it = st.outcomes.find(serial); it != st.outcomes.end()) r.outcome = it->second;
  return r;
}

Snapshot gather_locked(State& st) {
  Snapshot s;
  s.version = version;
  s.up = st.up;
  s.start_time = st.start_time;
  s.run_mode = st.run_mode;
  s.notices_sent = st.sent;
  s.notices_failed = st.failed;
  s.driver_faults = st.driver_faults;
  if (st.kept_notices)
    if (auto kept = st.kept_notices()) s.notices_kept = *kept;

  const std::int64_t now = unix_now();
  std::map<std::string, Document> records = device_records(st);
  std::set<std::string> seen;
  auto config = read_config(st);
  const Document* fiscals = config ? settings::find_member(*config, settings::member::fiscals) : nullptr;
  if (fiscals && fiscals->is_array()) {
    for (const Document& entry : *fiscals) {
      if (!entry.is_object()) continue;
      auto serial = text_at(entry, settings::fiscals_key::serial_number);
      // A blank entry is on its way out of the register.
      if (!serial || serial->empty() || !seen.insert(*serial).second) continue;
      auto rec = records.find(*serial);
      s.registers.push_back(facts_of(*serial, &entry, rec == records.end() ? nullptr : &rec->second, st, now));
    }
  }
  // Records of registers that are not (or no longer) in the register, by serial.
  for (const auto& [serial, record] : records)
    if (!serial.empty() && seen.insert(serial).second) s.registers.push_back(facts_of(serial, nullptr, &record, st, now));
  return s;
}

void write_locked(State& st);

// What a start knows: nothing of an earlier run.
void clear_locked(State& st) {
  st.folder.clear();
  st.up = true;
  st.start_time.reset();
  st.run_mode.reset();
  st.collection_since.reset();
  st.collected = false;
  st.outcomes.clear();
  st.sent = st.failed = 0;
  st.driver_faults.clear();
  st.kept_notices = {};
  st.error_reported = false;
  st.warned.clear();
  st.start_pending = false;
  st.last_config.reset();
  st.last_records.clear();
}

// The start's part that needs the setting: which folder, the run mode, the sweep of
// our temporaries and the first write. False when service.json could not be read.
bool start_locked(State& st) {
  auto read = read_quietly(settings::service_json_path());
  std::optional<Document> config = read.doc;
  // Unreadable: what the start itself read of it a moment ago.
  if (read.unreadable && !config) config = settings::last_good_service_json();
  st.start_pending = read.unreadable && !config;
  if (!config) return false;
  st.last_config = config;
  st.folder = textfile_folder(*config);
  if (st.folder.empty()) return true;
  st.run_mode = settings::service_settings(*config).updater_mode;
  logger_service().info("Файл мониторинга: '" + platform::join_path(st.folder, textfile_name) + "'");
  // Our own temporaries that an interrupted write left; the folder is shared with
  // other programs' files, which stay.
  std::error_code ec;
  const std::string prefix = std::string(textfile_name) + ".";
  for (fs::directory_iterator it(platform::to_path(st.folder), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::from_path(it->path().filename());
    if (name.starts_with(prefix) && platform::is_temporary_name(name)) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
  return true;
}

// A start whose service.json could not be read tries again at each later call.
void retry_start_locked(State& st) {
  if (!st.start_pending) return;
  (void)start_locked(st);
}

void write_locked(State& st) {
  if (st.folder.empty()) return;
  platform::Status written = platform::Status();
  try {
    std::vector<std::string> left_out;
    const std::string text = render(gather_locked(st), &left_out);
    for (const std::string& serial : left_out) {
      if (!st.warned.insert(serial).second) continue;
      logger_service().warning("ФР №" + Document(serial).dump(-1, ' ', false, Document::error_handler_t::replace) +
                               " не записан в файл мониторинга: его номер не может быть значением метки");
    }
    written = write_textfile(st.folder, text);
  } catch (const std::exception& e) {
    written = platform::Status(platform::Errc::other, e.what());
  }
  if (written.ok() || st.error_reported) return;
  st.error_reported = true;
  logger_service().error("Не удалось записать файл мониторинга '" + platform::join_path(st.folder, textfile_name) + "'",
                         logging::failure_of(written));
}

}  // namespace

std::string textfile_folder(const Document& config) {
  const std::string dir = settings::service_settings(config).textfile_dir;
  if (dir.empty()) return {};
  return platform::join_path(program_folder(), dir);
}

std::optional<std::int64_t> unix_seconds(std::string_view timestamp) {
  const auto wall = parse_timestamp(timestamp);
  if (!wall) return std::nullopt;
  const std::int64_t days = (*wall >= 0 ? *wall : *wall - 86399) / 86400;
  const std::int64_t secs = *wall - days * 86400;
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  std::tm tm{};
  tm.tm_year = static_cast<int>(y - 1900);
  tm.tm_mon = static_cast<int>(m) - 1;
  tm.tm_mday = static_cast<int>(d);
  tm.tm_hour = static_cast<int>(secs / 3600);
  tm.tm_min = static_cast<int>(secs % 3600 / 60);
  tm.tm_sec = static_cast<int>(secs % 60);
  auto t = platform::from_local(tm);
  if (!t) return std::nullopt;
  return static_cast<std::int64_t>(*t);
}

void service_started(std::function<std::optional<std::size_t>()> kept_notices) {
  State& st = state();
  std::lock_guard lock(st.mu);
  clear_locked(st);
  st.kept_notices = std::move(kept_notices);
  st.start_time = unix_now();
  if (start_locked(st)) write_locked(st);
}

void after_collection(const std::optional<std::string>& since) {
  State& st = state();
  std::lock_guard lock(st.mu);
  retry_start_locked(st);
  if (st.folder.empty()) return;
  // A collection whose start time is unknown cannot tell which records are its own.
  st.collection_since = since;
  st.collected = true;
  write_locked(st);
}

void validation_checked(const std::string& serial, Outcome outcome) {
  State& st = state();
  std::lock_guard lock(st.mu);
  retry_start_locked(st);
  if (st.folder.empty() || serial.empty()) return;
  st.outcomes[serial] = outcome;
}

void after_validation_cycle() {
  State& st = state();
  std::lock_guard lock(st.mu);
  retry_start_locked(st);
  write_locked(st);
}

void after_notice(bool accepted) {
  State& st = state();
  std::lock_guard lock(st.mu);
  retry_start_locked(st);
  if (st.folder.empty()) return;
  ++(accepted ? st.sent : st.failed);
  write_locked(st);
}

void driver_fault(const std::string& cause) {
  State& st = state();
  std::lock_guard lock(st.mu);
  retry_start_locked(st);
  if (st.folder.empty()) return;
  ++st.driver_faults[cause];
}

void service_stopped() {
  State& st = state();
  std::lock_guard lock(st.mu);
  retry_start_locked(st);
  if (st.folder.empty()) return;
  st.up = false;
  write_locked(st);
}

Snapshot gather() {
  State& st = state();
  std::lock_guard lock(st.mu);
  return gather_locked(st);
}

bool enabled() {
  State& st = state();
  std::lock_guard lock(st.mu);
  return !st.folder.empty();
}

namespace {
void forget_everything() {
  State& st = state();
  std::lock_guard lock(st.mu);
  clear_locked(st);
}
}  // namespace

ScopedFreshFactsForTesting::ScopedFreshFactsForTesting() { forget_everything(); }
ScopedFreshFactsForTesting::~ScopedFreshFactsForTesting() { forget_everything(); }

}  // namespace zerlin::metrics
