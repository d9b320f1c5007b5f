/*
 * Finds which accounts outside the trusted set own or may write what the service loads or runs,
 * and words the result for the log and for diagnose. check_program_folder fills a queue from
 * ProgramFiles and walks it while links add their targets to it; judge turns each entry's owner
 * and writers into findings. The text functions then read the finished FolderCheck without
 * changing it. They group findings by path, which relies on the findings of one path standing next
 * to each other.
 */
#include "security/program_folder_check.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/program.h"
#include "platform/path.h"

namespace zerlin::security {
namespace {

using platform::Account;
using platform::Principal;

// A chain of links ends here at the latest.
constexpr std::size_t kMaxPaths = 64;

// Without "." and ".." steps and without a trailing separator, so that one place
// is looked at once.
std::string normal(const std::string& path) {
  // This works on the text alone and follows no link: "/opt/z/./updater/../a/" becomes "/opt/z/a".
  std::string p = platform::from_path(platform::to_path(path).lexically_normal());
  // The root keeps its separator: "C:\" must not shrink to "C:", which means the current folder of
  // that drive.
  const auto root = platform::from_path(platform::to_path(p).root_path()).size();
  while (p.size() > root && p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  return p;
}

std::string parent_of(const std::string& path) { return platform::from_path(platform::to_path(path).parent_path()); }

// The three built-in principals are trusted under either style. The process's own account counts
// under POSIX alone, and only with a known id, since two unknown accounts would otherwise match by
// their empty ids.
bool trusted(const Account& a, const Account& self, Style style) {
  switch (a.principal) {
    case Principal::system:
    case Principal::administrators:
    case Principal::trusted_installer: return true;
    default: break;
  }
  return style == Style::posix && !self.id.empty() && a.id == self.id;
}

// Adds the findings of one entry to `out`. An account can be found twice for one path, as owner
// and as writer, but the same reason is not repeated when the rights list the account more than
// once.
void judge(const Checked& c, const Account& self, Style style, std::vector<Finding>& out) {
  auto add = [&](const std::string& account, Why why) {
    for (const auto& f : out)
      if (f.path == c.path && f.account == account && f.why == why) return;
    out.push_back({c.path, account, why});
  };
  const auto& s = c.security;
  if (!trusted(s.owner, self, style)) add(s.owner.name, Why::owner);
  for (const auto& w : s.writers) {
    // The owner's own entries: the owner is judged as the owner.
    if (trusted(w, self, style) || w.principal == Principal::owner || (!s.owner.id.empty() && w.id == s.owner.id))
      continue;
    add(w.name, Why::may_write);
  }
}

// The findings of each path, in order: the owner (if any) and who may write.
struct PathFindings {
  std::string path;
  std::vector<std::string> owners, writers;
};

// Starts a new group whenever the path changes, so it compares with the last group alone. That is
// enough because check_program_folder reads a path once and judges it in one go.
std::vector<PathFindings> by_path(const std::vector<Finding>& findings) {
  std::vector<PathFindings> out;
  for (const auto& f : findings) {
    if (out.empty() || out.back().path != f.path) out.push_back({f.path, {}, {}});
    (f.why == Why::owner ? out.back().owners : out.back().writers).push_back(f.account);
  }
  return out;
}

std::string joined(const std::vector<std::string>& items, const char* separator = ", ") {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : separator) + i;
  return out;
}

// "'path' (<owner>X<between><writers>A, B), ..." with the given words.
std::string listing(const std::vector<Finding>& findings, const std::string& owner, const std::string& writers,
                    const char* between) {
  std::vector<std::string> parts;
  for (const auto& p : by_path(findings)) {
    std::vector<std::string> what;
    if (!p.owners.empty()) what.push_back(owner + joined(p.owners));
    if (!p.writers.empty()) what.push_back(writers + joined(p.writers));
    // With the words of problem_text, a folder owned by bob that eve and dan may write gives
    // "'/opt/z' (owned by bob, writable by eve, dan)". A path with one kind of finding has no
    // `between` in it.
    parts.push_back("'" + p.path + "' (" + joined(what, between) + ")");
  }
  return joined(parts);
}

// Windows: separators either way and ASCII letters in either case (a link's target
// may be spelt otherwise than the folder the service was installed from); other
// letters are compared as they are, which at worst names a path inside as outside.
bool inside(const std::string& path, const std::string& folder, Style style) {
  if (path.size() < folder.size()) return false;
  auto same = [&](char a, char b) {
    if (style == Style::posix) return a == b;
    if (a == '/') a = '\\';
    if (b == '/') b = '\\';
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  for (std::size_t i = 0; i < folder.size(); ++i)
    if (!same(path[i], folder[i])) return false;
  // A matching beginning is not enough: "/opt/zerlin2" begins with "/opt/zerlin" but is not inside
  // it, because the next character is no separator. The folder itself counts as inside.
  return path.size() == folder.size() || path[folder.size()] == '/' || path[folder.size()] == '\\';
}

// Nothing is special to the shell within single quotes except the quote itself, which is written
// by closing the string, adding an escaped quote and opening it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Findings inside the program folder collapse into one recursive command for each kind, while a
// path outside gets its own command without -R, so that a parent such as /opt is not changed with
// all it holds. A wrong owner of the folder and a writable /opt give "chown -hR root '/opt/zerlin'
// && chmod go-w '/opt'". The "&&" stops at the first command that fails.
std::string posix_fix(const FolderCheck& check, const ProgramFiles& files, const std::string& user) {
  bool chown_folder = false, chmod_folder = false;
  std::vector<std::string> chowns, chmods;
  for (const auto& f : check.findings) {
    const bool in = inside(f.path, files.folder, Style::posix);
    auto& list = f.why == Why::owner ? chowns : chmods;
    if (in)
      (f.why == Why::owner ? chown_folder : chmod_folder) = true;
    else if (std::find(list.begin(), list.end(), f.path) == list.end())
      list.push_back(f.path);
  }
  std::vector<std::string> commands;
  // -h: a link is given to the user itself, not its target.
  if (chown_folder) commands.push_back("chown -hR " + user + " " + shell_quoted(files.folder));
  for (const auto& p : chowns) commands.push_back("chown -h " + user + " " + shell_quoted(p));
  if (chmod_folder) commands.push_back("chmod -R go-w " + shell_quoted(files.folder));
  for (const auto& p : chmods) commands.push_back("chmod go-w " + shell_quoted(p));
  return joined(commands, " && ");
}

// Whatever is wrong inside the folder is answered by one run of the service's own secure command.
// Paths outside are named for the administrator to correct by hand.
std::string windows_fix(const FolderCheck& check, const ProgramFiles& files) {
  bool in_folder = false;
  std::vector<std::string> outside;
  for (const auto& f : check.findings) {
    if (inside(f.path, files.folder, Style::windows))
      in_folder = true;
    else if (std::find(outside.begin(), outside.end(), f.path) == outside.end())
      outside.push_back("'" + f.path + "'");
  }
  std::string fix;
  if (in_folder) fix = "\"" + platform::join_path(files.folder, "zerlin-service.exe") + "\" secure";
  if (!outside.empty())
    fix += std::string(fix.empty() ? "" : ", and ") + "give " + joined(outside) +
           " (outside the program folder) the same rights by hand";
  return fix;
}

}  // namespace

Style native_style() { return platform::path_separator() == '\\' ? Style::windows : Style::posix; }

// An absent path does not count, since its error stays empty.
bool FolderCheck::unreadable() const {
  return std::any_of(checked.begin(), checked.end(), [](const Checked& c) { return !c.error.empty(); });
}

FolderCheck check_program_folder(const ProgramFiles& files, platform::FileSecurityReader& reader) {
  FolderCheck out;
  // A failed lookup does not stop the check: the account keeps an empty id, so the built-in
  // principals alone are trusted, and the texts say "(unknown account)" or fall back to root.
  if (auto self = reader.process_account(); self.ok()) out.checked_as = *self;

  // The queue is both the work list and the record of what has been seen. Paths are compared in
  // normal form and stay in it after being read, so links that point at each other add nothing new
  // and the walk ends.
  std::vector<std::string> queue;
  auto add = [&](const std::string& path) {
    if (path.empty()) return;
    const std::string p = normal(path);
    if (std::find(queue.begin(), queue.end(), p) == queue.end()) queue.push_back(p);
  };
  const std::string updater_dir = platform::join_path(files.folder, zerlin::updater_folder);
  add(files.folder);
  add(updater_dir);
  if (!files.library_name.empty()) add(platform::join_path(files.folder, files.library_name));
  if (!files.settings_name.empty()) add(platform::join_path(files.folder, files.settings_name));
  // The folder holding each program, when it is not one of the two above.
  if (!files.updater_name.empty()) {
    const std::string updater = platform::join_path(updater_dir, files.updater_name);
    // parent_of drops just the last part of the text, so the path is made normal first: from
    // "/a/b/" it would give "/a/b", not "/a".
    add(parent_of(normal(updater)));
    add(updater);
  }
  if (!files.reboot_file.empty()) {
    const std::string reboot = platform::join_path(files.folder, files.reboot_file);
    add(parent_of(normal(reboot)));
    add(reboot);
  }

  // The loop goes by index and asks for the size each time because add() may append to the queue,
  // which can move its elements and would invalidate an iterator.
  for (std::size_t i = 0; i < queue.size() && i < kMaxPaths; ++i) {
    Checked c;
    c.path = queue[i];
    auto read = reader.read(c.path);
    if (!read.ok()) {
      const auto code = read.code();
      // An absent path is an ordinary result and leaves the error empty. For other failures an
      // empty message is replaced by the code's text, because a non-empty error is what marks a
      // path as unreadable.
      if (code != platform::Errc::not_found && code != platform::Errc::not_a_directory)
        c.error = read.message().empty() ? platform::errc_text(code) : read.message();
      out.checked.push_back(std::move(c));
      continue;
    }
    c.exists = true;
    c.security = std::move(*read);
    // A link is judged by its own owner and writers here, before its target is queued to be judged
    // as an entry of its own.
    judge(c, out.checked_as, files.style, out.findings);
    if (c.security.kind == platform::EntryKind::link) {
      // What is loaded or run is the target; whoever may write its folder may replace it.
      if (c.security.link_target.empty()) {
        // Findings already made for the link stay, but report_lines will show the path as
        // unreadable because of this error.
        c.error = "a link whose target cannot be read";
      } else {
        add(c.security.link_target);
        add(parent_of(normal(c.security.link_target)));
      }
    }
    out.checked.push_back(std::move(c));
  }
  return out;
}

std::string warning_text(const FolderCheck& check) {
  if (check.findings.empty()) return {};
  return "Папка программы доступна для записи посторонним: " + listing(check.findings, "владелец: ", "запись: ", "; ") +
         ". Они могут запустить свой код от имени службы; как это исправить, показывает команда diagnose";
}

std::string unreadable_text(const FolderCheck& check) {
  std::vector<std::string> parts;
  for (const auto& c : check.checked)
    if (!c.error.empty()) parts.push_back("'" + c.path + "' (" + c.error + ")");
  if (parts.empty()) return {};
  return "Не удалось проверить права доступа: " + joined(parts);
}

std::vector<std::string> report_lines(const FolderCheck& check) {
  std::vector<std::string> lines;
  lines.push_back("rights read as: " + (check.checked_as.id.empty() ? std::string("(unknown account)")
                                                                   : check.checked_as.name));
  for (const auto& c : check.checked) {
    // The error is tested before `exists`, because a failed read also leaves `exists` false and
    // would be reported as absent.
    if (!c.error.empty()) {
      lines.push_back(c.path + ": rights unreadable (" + c.error + ")");
      continue;
    }
    if (!c.exists) {
      lines.push_back(c.path + ": absent");
      continue;
    }
    // The mark comes from the findings instead of a second judgement, so the report cannot
    // disagree with the problem text. An owner skipped by judge among the writers is therefore
    // marked as owner only.
    auto flagged = [&](const std::string& name, Why why) {
      for (const auto& f : check.findings)
        if (f.path == c.path && f.account == name && f.why == why) return name + " (untrusted)";
      return name;
    };
    const auto& s = c.security;
    std::string line = c.path + ": ";
    if (s.kind == platform::EntryKind::link) line += "link to " + s.link_target + ", ";
    line += "owner " + flagged(s.owner.name, Why::owner);
    std::vector<std::string> writers;
    for (const auto& w : s.writers) writers.push_back(flagged(w.name, Why::may_write));
    // Writers are left out for a link; its target has a line of its own when the walk reached it.
    if (s.kind != platform::EntryKind::link)
      line += "; may write: " + (writers.empty() ? std::string("the owner only") : joined(writers));
    lines.push_back(line);
  }
  return lines;
}

std::string problem_text(const FolderCheck& check, const ProgramFiles& files) {
  if (check.findings.empty()) return {};
  std::string who, fix;
  if (files.style == Style::windows) {
    who = "others than SYSTEM, Administrators and TrustedInstaller";
    fix = "Fix, as Administrator: " + windows_fix(check, files);
  } else {
    // Without a known account the fix gives the files to root, which is trusted whichever account
    // the service runs as.
    const std::string user = check.checked_as.id.empty() ? "root" : check.checked_as.name;
    // Root is named once when the process runs as root or its account is unknown; for an account
    // named svc the text reads "others than root and svc".
    who = check.checked_as.principal == Principal::system || check.checked_as.id.empty()
              ? "others than root"
              : "others than root and " + user;
    fix = "Fix: " + posix_fix(check, files, user);
  }
  // No "; " in it: diagnose's last line joins the problems with that.
  return who + " may change what the service runs: " +
         listing(check.findings, "owned by ", "writable by ", ", ") + ". " + fix;
}

}  // namespace zerlin::security
