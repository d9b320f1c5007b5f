#include "host/identifiers.h"

#include <pugixml.hpp>

#include <fstream>
#include <iterator>
#include <optional>
#include <variant>

#include "base/utf8.h"
#include "host/sources.h"
#include "host/xml_text.h"
#include "logging/logger.h"
#include "platform/path.h"
#include "platform/registry.h"

namespace zerlin::host {
namespace {

using logging::FailureKind;
using platform::Errc;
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

// A file opened for reading, or why it is not: missing (it or a folder on its path
// does not exist; a warning is logged) or refused (`opened` says why).
struct OpenedFile {
  std::ifstream stream;
  bool missing = false;
  platform::Status opened;
};

OpenedFile open_existing(const std::string& file) {
  OpenedFile f;
  if (!sources().files.exists(file)) {
    logging::logger_service().warning("Файл '" + file + "' не найден.");
    f.missing = true;
    return f;
  }
  f.stream.open(platform::to_path(file), std::ios::binary);
  if (!f.stream) f.opened = platform::Status(Errc::other, "cannot open '" + file + "'");
  return f;
}

const char* const kLiteManagerValue = "ID (read only)";

// A registry value; a text that is not Unicode (a broken UTF-16 string, converted)
// is a failed read: the value would make every record and notice unwritable.
platform::Result<RegValue> read_registry_value(platform::Registry& reg, const platform::RegKey& key,
                                               const std::string& name) {
  auto read = reg.read_value(key, name);
  if (read.ok()) {
    if (const auto* text = std::get_if<std::string>(&*read); text && !is_valid_utf8(*text))
      return platform::Status(Errc::invalid_argument, "the value '" + name + "' is not valid Unicode text");
  }
  return read;
}

platform::Status nothing_found() { return platform::Status(Errc::not_found, "no LiteManager identifier"); }

// The value found below `name`: Errc::not_found when there is none, any other
// failure when a key or value could not be read.
platform::Result<RegValue> search_key_recursively_64(platform::Registry& reg, const platform::RegKey* parent,
                                                     const std::string& name) {
  auto opened = reg.open_key(parent, name, RegView::bits64);
  if (!opened.ok()) return opened.status();  // missing (not_found) or refused

  auto read = read_registry_value(reg, **opened, kLiteManagerValue);
  if (read.ok() || read.code() != Errc::not_found) return read;

  for (std::uint32_t i = 0;; ++i) {
    auto sub = reg.subkey_name(**opened, i);
    if (!sub.ok()) break;  // no more subkeys, or the listing failed
    auto found = search_key_recursively_64(reg, opened->get(), *sub);
    // A refused subkey ends the search among its siblings; the levels above go on.
    if (!found.ok() && found.code() != Errc::not_found) break;
    if (found.ok() && !is_empty(*found)) return found;
  }
  return nothing_found();
}

}  // namespace

std::string get_hostname() {
  auto name = sources().host_name();
  if (name.ok() && is_valid_utf8(*name)) return *name;
  logging::logger_service().error("Не удалось получить имя хоста",
                                  name.ok() ? logging::failure(FailureKind::value_error, "the host name is not UTF-8")
                                            : logging::failure_of(name.status()));
  return "hostname";
}

std::optional<std::string> get_server_url() {
  auto folder = get_user_appdata("iiko\\cashserver");
  if (!folder) return std::nullopt;
  std::string xml_path = join_under(*folder, "iiko\\Cashserver\\config.xml");
  // The file cannot be used: one line with the reason, and no value.
  auto unusable = [](const logging::Failure& why) -> std::optional<std::string> {
    logging::logger_service().error("Произошла ошибка при чтении файла 'cashserver/config.xml'", why);
    return std::nullopt;
  };
  OpenedFile in = open_existing(xml_path);
  if (in.missing) return std::nullopt;
  if (!in.opened.ok()) return unusable(logging::failure_of(in.opened));
  std::string bytes((std::istreambuf_iterator<char>(in.stream)), std::istreambuf_iterator<char>());
  if (in.stream.bad()) return unusable(logging::failure(FailureKind::os_error, "cannot read '" + xml_path + "'"));

  // Decoded here, strictly, by what the document declares: pugixml would pass
  // undecodable bytes through and knows no windows-1251.
  std::string text;
  try {
    text = xml_text_as_utf8(bytes);
  } catch (const TextError& e) {
    return unusable(logging::failure_of(e));
  }
  pugi::xml_document doc;
  // Whitespace-only text is kept: the address is returned as written.
  auto parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!parsed) {
    const std::string why = std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset);
    return unusable(logging::failure(FailureKind::value_error, why));
  }
  auto element = doc.document_element().child("serverUrl");
  if (!element)
    return unusable(logging::failure(FailureKind::value_error, "no element 'serverUrl' under the root element"));
  // The text before the element's first child element.
  std::string value;
  for (auto n = element.first_child(); n && (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata);
       n = n.next_sibling())
    value += n.value();
  if (value.empty()) return std::nullopt;
  // A character reference to a surrogate (&#xD800;) comes out of pugixml as bytes
  // that are not UTF-8.
  if (!is_valid_utf8(value))
    return unusable(logging::failure(FailureKind::value_error, "'serverUrl' holds a reference to no Unicode character"));
  return value;
}

std::optional<std::string> get_teamviewer_id() {
  auto& log = logging::logger_service();
  platform::Registry& reg = *sources().registry;
  for (RegView view : {RegView::bits64, RegView::bits32}) {
    const bool last = view == RegView::bits32;
    auto key = reg.open_key(nullptr, "SOFTWARE\\TeamViewer", view);
    platform::Status failed = key.status();
    if (key.ok()) {
      auto read = read_registry_value(reg, **key, "ClientID");
      if (read.ok()) {
        if (!is_empty(*read)) return render(*read);
        continue;  // an empty value: the next view, or nothing and no line
      }
      failed = read.status();
    }
    if (failed.code() == Errc::not_found) {
      if (last) log.warning("Реестровый ключ \"ClientID\" для TeamViewer не найден.");
    } else {
      log.error("Произошла ошибка при чтении реестра", logging::failure_of(failed));
    }
  }
  return std::nullopt;
}

std::optional<std::string> get_litemanager_id() {
  auto& log = logging::logger_service();
  auto found = search_key_recursively_64(*sources().registry, nullptr, "SOFTWARE\\LiteManager");
  if (found.ok()) return render(*found);  // at the top even an empty value
  if (found.code() != Errc::not_found) {
    log.error("Произошла ошибка при чтении реестра", logging::failure_of(found.status()));
  } else {
    log.warning("Реестровый ключ \"ID (read only)\" для LiteManager не найден.");
  }
  return std::nullopt;
}

std::optional<std::string> get_anydesk_id() {
  auto folder = get_user_appdata("anydesk");
  if (!folder) return std::nullopt;
  std::string conf_path = join_under(*folder, "anydesk\\system.conf");
  // The file cannot be used: one line with the reason, and no value.
  auto unusable = [&](const logging::Failure& why) -> std::optional<std::string> {
    logging::logger_service().error("Error: ошибка при получении anydesk_id из " + conf_path, why);
    return std::nullopt;
  };
  OpenedFile in = open_existing(conf_path);
  if (in.missing) return std::nullopt;
  if (!in.opened.ok()) return unusable(logging::failure_of(in.opened));
  std::string line;
  for (int number = 1; std::getline(in.stream, line); ++number) {
    if (!is_valid_utf8(line)) {
      return unusable(
          logging::failure(FailureKind::value_error, "line " + std::to_string(number) + " is not valid UTF-8"));
    }
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a byte-order mark (Notepad)
    if (line.rfind("ad.anynet.id", 0) != 0) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      return unusable(
          logging::failure(FailureKind::value_error, "line " + std::to_string(number) + " holds no '='"));
    }
    std::string value = line.substr(eq + 1);
    value = value.substr(0, value.find('='));
    const char* blanks = " \t\r\n";
    size_t b = value.find_first_not_of(blanks);
    if (b == std::string::npos) return std::string();
    return value.substr(b, value.find_last_not_of(blanks) - b + 1);
  }
  if (in.stream.bad()) return unusable(logging::failure(FailureKind::os_error, "cannot read '" + conf_path + "'"));
  logging::logger_service().warning("Параметр 'ad.anynet.id' не найден в '" + conf_path + "'.");
  return std::nullopt;
}
}  // namespace zerlin::host
