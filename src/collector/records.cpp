#include "collector/records.h"

#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "base/program.h"
#include "base/timestamp.h"
#include "collector/testing.h"
#include "host/identifiers.h"
#include "logging/logger.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "settings/record_files.h"
#include "settings/store.h"

namespace zerlin::collector {
namespace fs = std::filesystem;
using logging::logger_zerlin;
using settings::Document;
namespace key = settings::record_key;

namespace {

HostIdentifiersSource& host_source() {
  static HostIdentifiersSource source;
  return source;
}

// The record folder's replacement by one collection (see begin_replacing_records).
struct Replacement {
  bool active = false;
  bool folder_existed = false;  // the old set had a folder: its removal is logged
  std::set<std::string> kept;   // file names this collection wrote or tried to write
};

Replacement& replacement() {
  static Replacement r;
  return r;
}

// A record folder still a link when the replacement works on it: its removal at the
// start failed, and what it leads to is not ours to write nor to empty.
logging::Failure folder_link_left(const std::string& folder) {
  return logging::failure_of(std::runtime_error("the record folder '" + folder +
                                                "' is a link that could not be removed; nothing goes through it"));
}

// Writes one record of the record folder over its previous one. A failed write
// keeps the previous record (written in one step, or not at all), and its line says
// whether there is one.
bool write_record(const std::string& name, const Document& record) {
  const std::string folder = settings::record_folder();
  const std::string path = platform::join_path(folder, name);
  replacement().kept.insert(name);
  if (replacement().active && platform::is_link(folder)) {
    logging::logger_service().error("Не удалось записать данные при создании файла: '" + path + "'",
                                    folder_link_left(folder));
    return false;
  }
  std::error_code ec;
  // A link in a record's place leads out of the folder, and a folder there holds no
  // record: either goes, and the record is written in its place, never through it.
  if (replacement().active &&
      (platform::is_link(path) || fs::is_directory(fs::symlink_status(platform::to_path(path), ec))))
    (void)platform::remove_tree(path);
  const bool had_old = fs::is_regular_file(platform::to_path(path), ec);
  return settings::create_json_file(folder, name, record,
                                    had_old ? "прежняя запись сохранена без изменений" : "прежней записи нет");
}

// The members that device and host records share, in their order.
void put_host_identity(Document& r, const HostIdentifiers& host, const std::optional<std::string>& now) {
  r[key::hostname] = none_or(host.hostname);
  r[key::url_rms] = none_or(host.url_rms);
  r[key::teamviewer_id] = none_or(host.teamviewer_id);
  r[key::anydesk_id] = none_or(host.anydesk_id);
  r[key::litemanager_id] = none_or(host.litemanager_id);
  r[key::current_time] = none_or(now);
}

}  // namespace

ScopedHostIdentifiersForTesting::ScopedHostIdentifiersForTesting(HostIdentifiersSource source)
    : ScopedOverride(host_source(), std::move(source)) {}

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

std::string none_or(const std::optional<std::string>& v) { return v ? *v : "None"; }

Document device_record(const DeviceValues& v, const std::optional<std::string>& installed_version,
                       const HostIdentifiers& host, const std::optional<std::string>& now) {
  Document r = Document::object();
  auto put = [&](const char* key, const std::optional<std::string>& value) {
    if (!value) throw std::runtime_error(std::string("the value of '") + key + "' was not read");
    r[key] = *value;
  };
  put(key::model_name, v.modelName);
  put(key::serial_number, v.serialNumber);
  put(key::rnm, v.RNM);
  put(key::organization_name, v.organizationName);
  put(key::fn_serial, v.fn_serial);
  r[key::datetime_reg] = none_or(v.datetime_reg);
  put(key::date_time_end, v.dateTime_end);
  put(key::ofd_name, v.ofdName);
  put(key::boot_version, v.bootVersion);
  put(key::ffd_version, v.ffdVersion);
  put(key::inn, v.INN);
  put(key::attribute_excise, v.attribute_excise);
  put(key::attribute_marked, v.attribute_marked);
  put(key::fn_execution, v.fnExecution);
  put(key::installed_driver, installed_version);
  if (!v.licenses) throw std::runtime_error("the value of 'licenses' was not read");
  r[key::licenses] = *v.licenses;
  put_host_identity(r, host, now);
  r[key::v_time] = none_or(now);
  r[key::vc] = version;
  if (v.fn_health) r[key::fn_health] = *v.fn_health;
  return r;
}

bool write_device_record(const std::string& serial_number, const Document& record) {
  const auto name = settings::record_file_name(serial_number);
  if (!name)
    throw std::invalid_argument("the serial number '" + serial_number +
                                "' cannot be a file name: " + settings::record_name_fault(serial_number));
  return write_record(*name, record);
}

void begin_replacing_records() {
  Replacement& r = replacement();
  r.active = true;
  r.kept.clear();
  const std::string folder = settings::record_folder();
  std::error_code ec;
  // Unknown counts as there: the removal then says how it went.
  r.folder_existed = fs::exists(platform::to_path(folder), ec) || ec || platform::is_link(folder);
  // A record folder that is a link leads elsewhere, and a file in its place holds no
  // records: either goes as a whole now (a link as itself), so that nothing is written
  // through it nor removed behind it.
  const fs::file_status status = fs::symlink_status(platform::to_path(folder), ec);
  if (platform::is_link(folder) || (fs::exists(status) && !fs::is_directory(status))) {
    if (platform::Status removed = platform::remove_tree(folder); !removed.ok())
      logger_zerlin().error("Error: Не удалось удалить старые данные", logging::failure_of(removed));
  }
}

void abandon_replacing_records() {
  Replacement& r = replacement();
  r.active = false;
  r.kept.clear();
}

void rm_old_date() {
  Replacement& r = replacement();
  if (!r.active) return;
  r.active = false;
  const std::set<std::string> kept = std::move(r.kept);
  r.kept.clear();
  const std::string folder = settings::record_folder();
  std::optional<logging::Failure> failed;
  try {
    if (kept.empty()) {
      // Nothing new: the folder goes as a whole, as the old set did.
      if (platform::Status removed = platform::remove_tree(folder); !removed.ok())
        failed = logging::failure_of(removed);
    } else if (platform::is_link(folder)) {
      failed = folder_link_left(folder);
    } else {
      std::error_code ec;
      std::vector<fs::path> old;
      for (fs::directory_iterator it(platform::to_path(folder), ec), end; !ec && it != end; it.increment(ec))
        if (!kept.contains(platform::from_path(it->path().filename()))) old.push_back(it->path());
      // A folder that could not even be made held no old set.
      if (ec == std::errc::no_such_file_or_directory) ec.clear();
      if (ec) failed = logging::failure_of(platform::status_from_error_code(ec, "cannot list '" + folder + "'"));
      // Each entry is tried once: a record held open elsewhere must not stall the
      // collection, nor keep the others.
      for (const fs::path& p : old)
        if (platform::Status removed = platform::remove_tree(platform::from_path(p)); !removed.ok() && !failed)
          failed = logging::failure_of(removed);
    }
  } catch (...) {
    failed = logging::current_failure();
  }
  if (failed) {
    logger_zerlin().error("Error: Не удалось удалить старые данные", *failed);
    return;
  }
  if (r.folder_existed) logger_zerlin().info("Старые данные успешно удалены");
}

void get_date_non_kkt() {
  HostIdentifiers host = get_remote();
  std::optional<std::string> now = current_time();
  Document r = Document::object();
  put_host_identity(r, host, now);
  r[key::vc] = version;
  const std::string stem = "TV" + none_or(host.teamviewer_id) + "_AD" + none_or(host.anydesk_id);
  // The identifiers come from other programs' files: they must not lead the record
  // out of the record folder.
  const auto name = settings::record_file_name(stem);
  if (!name)
    throw std::invalid_argument("the host record's name '" + stem + std::string(settings::record_file_suffix) +
                                "' cannot be a file name: " + settings::record_name_fault(stem));
  write_record(*name, r);
}

}  // namespace zerlin::collector
