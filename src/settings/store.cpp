#include "settings/store.h"

#include <cstdio>
#include <filesystem>

#include "base/program.h"
#include "base/utf8.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "settings/json_text.h"

namespace zerlin::settings {
namespace fs = std::filesystem;
using logging::logger_service;

namespace {

std::string corrupt_copy_name(const std::string& path) {
  char stamp[32] = "00000000-000000";
  auto now = std::chrono::system_clock::to_time_t(platform::clock().now());
  if (auto tm = platform::to_local(now))
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", tm->tm_year + 1900, tm->tm_mon + 1,
                  tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
  return path + ".corrupt-" + stamp;
}

// Says where the old bytes of a malformed `json_file` were kept, or that they could not be.
void log_kept_copy(const std::string& json_file, const std::string& copy, const platform::Status& saved) {
  if (saved.ok())
    logger_service().warning("Копия файла конфига с некорректными данными сохранена в '" + copy + "'");
  else
    logger_service().error("Не удалось сохранить копию файла конфига '" + json_file + "'",
                           logging::failure_of(saved));
}

}  // namespace

void warn_file_missing(const std::string& json_file) {
  logger_service().warning("Файл конфига '" + json_file + "' отсутствует.");
}

void warn_file_malformed(const std::string& json_file) {
  logger_service().warning("Файл конфига '" + json_file + "' имеет некорректный формат данных");
}

std::optional<Document> read_config_file(const std::string& folder_name, const std::string& file_name,
                                         const Document& config_data, bool create) {
  const std::string json_file = platform::join_path(folder_name, file_name);
  const fs::path p = platform::to_path(json_file);

  std::error_code ec;
  auto st = fs::status(p, ec);
  if (st.type() == fs::file_type::not_found) {
    warn_file_missing(json_file);
    if (!create) return std::nullopt;
    create_json_file(folder_name, file_name, config_data);
    return config_data;
  }
  if (ec) throw StoreError(platform::status_from_error_code(ec, "cannot open '" + json_file + "'").message());
  if (st.type() == fs::file_type::directory) throw StoreError("'" + json_file + "' is a folder");

  // A file that exists and cannot be read is never taken for a missing one: its
  // reason goes to the caller.
  platform::Result<std::string> read = platform::read_file(json_file);
  if (!read.ok()) throw StoreError(read.message());
  std::string bytes = std::move(*read);

  // A byte-order mark is malformed content here, although the parser would skip it.
  bool bom = bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
  if (!bom && !is_valid_utf8(bytes))
    throw StoreError("'" + json_file + "' is not valid UTF-8 text", StoreError::Cause::not_utf8);

  if (!bom) {
    Document doc = Document::parse(bytes, nullptr, false);
    if (!doc.is_discarded()) return doc;
  }

  warn_file_malformed(json_file);
  if (!create) return std::nullopt;
  // The old bytes are kept beside the file before the defaults replace it.
  const std::string copy = corrupt_copy_name(json_file);
  log_kept_copy(json_file, copy, platform::replace_file_atomically(copy, bytes));
  create_json_file(folder_name, file_name, config_data);
  return config_data;
}

void keep_malformed_copy(const std::string& folder_name, const std::string& file_name) {
  const std::string json_file = platform::join_path(folder_name, file_name);
  warn_file_malformed(json_file);
  // Copied, not read: a file of the wrong shape may be far larger than what its reader keeps.
  const std::string copy = corrupt_copy_name(json_file);
  std::error_code ec;
  fs::copy_file(platform::to_path(json_file), platform::to_path(copy), fs::copy_options::overwrite_existing, ec);
  // The system's own reason, as the line has always given it.
  log_kept_copy(json_file, copy,
                ec ? platform::Status(platform::errc_from_error_code(ec), ec.message()) : platform::Status());
}

bool write_json_file(const Document& config, const std::string& file_name, const std::string& on_failure) {
  const std::string file_path = platform::join_path(program_folder(), file_name);
  platform::Status written;
  try {
    written = platform::replace_file_atomically(file_path, to_json_text(config));
  } catch (const std::exception& e) {
    // A document that cannot be written as text: the same line as a failed write.
    written = platform::Status(platform::Errc::invalid_argument, e.what());
  }
  if (!written.ok()) {
    // The system's reason on the same line: a full disk and a read-only folder
    // call for different hands.
    std::string line = "Не удалось записать данные в '" + file_path + "'. " + written.message();
    if (!on_failure.empty()) line += "; " + on_failure;
    logger_service().error(line);
    return false;
  }
  logger_service().info("Данные записаны в '" + file_name + "'");
  logger_service().debug(to_dump(config));
  return true;
}

bool create_json_file(const std::string& folder_name, const std::string& file_name, const Document& data,
                      const std::string& on_failure) {
  const std::string json_file = platform::join_path(folder_name, file_name);
  try {
    fs::path folder = platform::to_path(folder_name);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) fs::create_directories(folder);
  } catch (const std::exception& e) {
    logger_service().error("Не удалось записать данные при создании файла: '" + json_file + "'",
                           logging::failure_of(e));
    return false;
  }
  return write_json_file(data, json_file, on_failure);
}

}  // namespace zerlin::settings
