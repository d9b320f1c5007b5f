#include "host/identifiers.h"

#include <pugixml.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <variant>

#include "base/utf8.h"
#include "host/sources.h"
#include "logging/logger.h"
#include "platform/fs.h"
#include "platform/registry.h"

namespace zerlin::host {
namespace {

using platform::RegStatus;
using platform::RegValue;
using platform::RegView;

// A registry value that holds nothing: 0 or an empty text.
bool is_empty(const RegValue& v) {
  if (const auto* n = std::get_if<std::uint64_t>(&v)) return *n == 0;
  return std::get<std::string>(v).empty();
}

std::string render(const RegValue& v) {
  if (const auto* n = std::get_if<std::uint64_t>(&v)) return std::to_string(*n);
  return std::get<std::string>(v);
}

logging::Failure registry_failure(const std::string& text) { return logging::failure(logging::FailureKind::os_error, text); }

// The file opened for reading; nullopt, with a warning, when it or a folder on its
// path does not exist. Throws when it exists but cannot be opened.
std::optional<std::ifstream> open_existing(const std::string& file) {
  if (!sources().files.exists(file)) {
    logging::logger_service().warning("Файл '" + file + "' не найден.");
    return std::nullopt;
  }
  std::optional<std::ifstream> in(std::in_place, platform::to_path(file), std::ios::binary);
  if (!*in) throw std::runtime_error("cannot open '" + file + "'");
  return in;
}

// The outcome of searching one LiteManager key.
struct KeySearch {
  RegStatus status = RegStatus::not_found;  // ok: `value` found; not_found: nothing; failed: `error`
  RegValue value;
  std::string error;
};

const char* const kLiteManagerValue = "ID (read only)";

KeySearch search_key_recursively_64(platform::Registry& reg, const platform::RegKey* parent,
                                    const std::string& name) {
  auto opened = reg.open_key(parent, name, RegView::bits64);
  if (opened.status == RegStatus::not_found) return {};
  if (opened.status != RegStatus::ok) return {RegStatus::failed, {}, opened.error};

  auto read = reg.read_value(*opened.key, kLiteManagerValue);
  if (read.status == RegStatus::ok) return {RegStatus::ok, read.value, {}};
  if (read.status != RegStatus::not_found) return {RegStatus::failed, {}, read.error};

  for (std::uint32_t i = 0;; ++i) {
    auto sub = reg.subkey_name(*opened.key, i);
    if (sub.status != RegStatus::ok) break;  // no more subkeys, or the listing failed
    auto found = search_key_recursively_64(reg, opened.key.get(), sub.name);
    // A refused subkey ends the search among its siblings; the levels above go on.
    if (found.status == RegStatus::failed) break;
    if (found.status == RegStatus::ok && !is_empty(found.value)) return found;
  }
  return {};
}

}  // namespace

std::string get_hostname() {
  std::string error;
  try {
    if (auto name = sources().host_name(&error)) return *name;
  } catch (const std::exception& e) {
    error = e.what();
  }
  logging::logger_service().error("Не удалось получить имя хоста", logging::failure(logging::FailureKind::os_error, error));
  return "hostname";
}

std::optional<std::string> get_server_url() {
  auto folder = get_user_appdata("iiko\\cashserver");
  if (!folder) return std::nullopt;
  std::string xml_path = join_under(*folder, "iiko\\Cashserver\\config.xml");
  auto& log = logging::logger_service();
  try {
    auto in = open_existing(xml_path);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
    if (in->bad()) throw std::runtime_error("cannot read '" + xml_path + "'");

    pugi::xml_document doc;
    // Whitespace-only text is kept: the address is returned as written.
    auto parsed = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed)
      throw std::runtime_error(std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset));
    auto element = doc.document_element().child("serverUrl");
    if (!element) throw std::runtime_error("no element 'serverUrl' under the root element");
    // The text before the element's first child element.
    std::string text;
    for (auto n = element.first_child(); n && (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata);
         n = n.next_sibling())
      text += n.value();
    if (text.empty()) return std::nullopt;
    return text;
  } catch (const std::exception& e) {
    log.error("Произошла ошибка при чтении файла 'cashserver/config.xml'", logging::failure_of(e));
  }
  return std::nullopt;
}

std::optional<std::string> get_teamviewer_id() {
  auto& log = logging::logger_service();
  platform::Registry& reg = *sources().registry;
  for (RegView view : {RegView::bits64, RegView::bits32}) {
    const bool last = view == RegView::bits32;
    auto key = reg.open_key(nullptr, "SOFTWARE\\TeamViewer", view);
    RegStatus status = key.status;
    std::string error = key.error;
    if (status == RegStatus::ok) {
      auto read = reg.read_value(*key.key, "ClientID");
      status = read.status;
      error = read.error;
      if (status == RegStatus::ok) {
        if (!is_empty(read.value)) return render(read.value);
        continue;  // an empty value: the next view, or nothing and no line
      }
    }
    if (status == RegStatus::not_found) {
      if (last) log.warning("Реестровый ключ \"ClientID\" для TeamViewer не найден.");
    } else {
      log.error("Произошла ошибка при чтении реестра", registry_failure(error));
    }
  }
  return std::nullopt;
}

std::optional<std::string> get_litemanager_id() {
  auto& log = logging::logger_service();
  auto found = search_key_recursively_64(*sources().registry, nullptr, "SOFTWARE\\LiteManager");
  if (found.status == RegStatus::ok) return render(found.value);  // at the top even an empty value
  if (found.status == RegStatus::failed) {
    log.error("Произошла ошибка при чтении реестра", registry_failure(found.error));
  } else {
    log.warning("Реестровый ключ \"ID (read only)\" для LiteManager не найден.");
  }
  return std::nullopt;
}

std::optional<std::string> get_anydesk_id() {
  auto folder = get_user_appdata("anydesk");
  if (!folder) return std::nullopt;
  std::string conf_path = join_under(*folder, "anydesk\\system.conf");
  auto& log = logging::logger_service();
  try {
    auto in = open_existing(conf_path);
    if (!in) return std::nullopt;
    std::string line;
    for (int number = 1; std::getline(*in, line); ++number) {
      if (!is_valid_utf8(line))
        throw std::runtime_error("line " + std::to_string(number) + " is not valid UTF-8");
      if (line.rfind("ad.anynet.id", 0) != 0) continue;
      size_t eq = line.find('=');
      if (eq == std::string::npos) throw std::runtime_error("line " + std::to_string(number) + " holds no '='");
      std::string value = line.substr(eq + 1);
      value = value.substr(0, value.find('='));
      const char* blanks = " \t\r\n";
      size_t b = value.find_first_not_of(blanks);
      if (b == std::string::npos) return std::string();
      return value.substr(b, value.find_last_not_of(blanks) - b + 1);
    }
    if (in->bad()) throw std::runtime_error("cannot read '" + conf_path + "'");
    log.warning("Параметр 'ad.anynet.id' не найден в '" + conf_path + "'.");
  } catch (const std::exception& e) {
    log.error("Error: ошибка при получении anydesk_id из " + conf_path, logging::failure_of(e));
  }
  return std::nullopt;
}
}  // namespace zerlin::host
