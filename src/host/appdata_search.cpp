#include "host/identifiers.h"

#include <algorithm>
#include <charconv>

#include "base/utf8.h"
#include "host/sources.h"
#include "logging/logger.h"
#include "platform/sessions.h"

// The search for a user's application-data folder: the active session's user
// first, else the profile whose copy of the target was modified last.

namespace zerlin::host {
namespace {

// Seconds with their fraction, in the shortest form that reads back the same.
std::string seconds_text(double s) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, s, std::chars_format::fixed);
  std::string out(buf, r.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

// `text` for a line: its UTF-8 sequences as they are, every other byte as \xNN.
std::string printable(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    while (n <= 4 && !is_valid_utf8(text.substr(i, n))) ++n;
    if (n <= 4 && i + n <= text.size()) {
      out.append(text, i, n);
      i += n;
    } else {
      const auto b = static_cast<unsigned char>(text[i++]);
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

const char* const kExcludedProfiles[] = {"Public",       "Default",        "Default User", "All Users",
                                         "LocalService", "NetworkService", "system"};

bool is_excluded(const std::string& name) {
  return std::find(std::begin(kExcludedProfiles), std::end(kExcludedProfiles), name) !=
         std::end(kExcludedProfiles);
}

// Phase one: the folder of the first active session's user, when it exists.
std::optional<std::string> active_user_appdata(const Sources& src) {
  auto& log = logging::logger_service();
  // The first failure ends the phase: one line with its text, no further details.
  auto failed = [&](const platform::Status& why) -> std::optional<std::string> {
    log.error("Ошибка при получении пути AppData: " + why.message());
    return std::nullopt;
  };
  auto list = src.sessions->enumerate();
  if (!list.ok()) return failed(list.status());
  for (const auto& s : *list) {
    if (!s.active) continue;
    auto user = src.sessions->user_of(s.id);
    if (!user.ok()) return failed(user.status());
    if (!user->has_value()) continue;
    // A name that is not UTF-8 names no folder we could write in a path or a line.
    if (!is_valid_utf8(**user))
      return failed(platform::Status(platform::Errc::invalid_argument, "the account name of session " +
                                                                           std::to_string(s.id) + " is not UTF-8: '" +
                                                                           printable(**user) + "'"));
    std::string user_path = join_under(join_under(src.profiles_root, **user), src.appdata_subpath);
    if (src.files.exists(user_path)) {
      log.debug("Найден активный пользователь, его домашняя директория: '" + user_path + "'");
      return user_path;
    }
  }
  log.debug("Активный пользователь не найден");
  return std::nullopt;
}

// Phase two: the profile whose copy of the target was modified last.
std::optional<std::string> profile_with_target(const Sources& src, const std::string& target) {
  auto& log = logging::logger_service();
  try {
    // A machine without the profiles folder has no profile to search: nothing is wrong.
    if (!src.files.is_directory(src.profiles_root)) {
      log.debug("Папка профилей пользователей не найдена: '" + src.profiles_root + "'");
      return std::nullopt;
    }
    struct Candidate {
      std::string name;
      double mtime;
    };
    std::vector<Candidate> found;
    for (const auto& name : src.files.list(src.profiles_root)) {
      // Such a folder could be neither named in the result nor shown in a line.
      if (!is_valid_utf8(name)) throw TextError("the profile folder name '" + printable(name) + "' is not UTF-8");
      std::string profile = join_under(src.profiles_root, name);
      if (is_excluded(name) || !src.files.is_directory(profile)) continue;
      std::string target_path = join_under(join_under(profile, src.appdata_subpath), target);
      if (src.files.exists(target_path)) found.push_back({name, src.files.mtime(target_path)});
    }

    std::string listing = "{";
    for (size_t i = 0; i < found.size(); ++i) {
      if (i) listing += ", ";
      listing += "'" + found[i].name + "': " + seconds_text(found[i].mtime);
    }
    listing += "}";
    log.debug("Список пользователей, домашняя директория которых содержит искомый путь '" + target + "':\n" +
              listing);

    if (found.empty()) return std::nullopt;
    const Candidate* latest = &found.front();
    for (const auto& c : found)
      if (c.mtime > latest->mtime) latest = &c;  // strictly later: the first listed wins a tie
    log.debug("Будет использоваться домашняя директория пользователя: '" + latest->name + "'");
    return join_under(join_under(src.profiles_root, latest->name), src.appdata_subpath);
  } catch (const std::exception& e) {
    log.error(std::string("Ошибка при поиске пути пользователя: ") + e.what());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> get_user_appdata(const std::string& target_folder_path) {
  const Sources& src = sources();
  auto& log = logging::logger_service();
  log.debug("Пытаемся найти домашннюю директорию активного пользователя");
  if (auto active = active_user_appdata(src)) return active;
  log.debug("Пытаемся найти пользователя, домашнняя директория которого содержит '" + target_folder_path + "'");
  return profile_with_target(src, target_folder_path);
}

}  // namespace zerlin::host
