/*
 * Lets a test fill a registry, a session list and a file system in plain containers and then
 * serves them through the interfaces host identification reads, with failures the test can switch
 * on. The registry and sessions report failure as a Status, while the file queries throw. Opened
 * registry keys and the file queries hold pointers into the fakes, so the fakes must outlive them.
 * Registry trees should be complete before a key is opened, because adding a subkey can move its
 * siblings in memory.
 */
#pragma once
// In-memory stand-ins for the registry, the sessions and the file system that host
// identification reads.
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/sources.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "platform/sessions.h"

namespace zerlin::test {

// One registry key: values, subkeys in their enumeration order, and the failures it
// shows when touched.
struct FakeKey {
  std::map<std::string, platform::RegValue> values;
  std::vector<std::pair<std::string, FakeKey>> subkeys;
  bool refuse_open = false;            // opening it fails with "access denied"
  std::string failing_value;           // reading this value fails
  int failing_index = -1;              // listing the subkey at this index fails

  // Finds the direct subkey by exact, case-sensitive name or appends it, so the order of first
  // mention is the enumeration order. The reference lasts only until another subkey is added to
  // this same key, since the vector may reallocate.
  FakeKey& sub(const std::string& name) {
    for (auto& [n, k] : subkeys)
      if (n == name) return k;
    subkeys.emplace_back(name, FakeKey{});
    return subkeys.back().second;
  }
  // The key at a backslash path below this one, made when missing.
  FakeKey& at(const std::string& path) {
    FakeKey* k = this;
    size_t pos = 0;
    // The `<=` lets the last part through and then ends the loop: for "A\B" (size 3) pos goes 0,
    // 2, 4. An empty path still makes one pass and yields a subkey with an empty name.
    while (pos <= path.size()) {
      size_t end = path.find('\\', pos);
      if (end == std::string::npos) end = path.size();
      k = &k->sub(path.substr(pos, end - pos));
      pos = end + 1;
    }
    return *k;
  }
};

class FakeRegistry final : public platform::Registry {
 public:
  FakeKey hklm64, hklm32;
  int open_keys = 0;  // keys opened and not yet closed

  platform::Result<std::unique_ptr<platform::RegKey>> open_key(const platform::RegKey* parent,
                                                              const std::string& subkey,
                                                              platform::RegView view) override {
    // Without a parent the view picks the tree. With one the view is ignored and the path is
    // relative to that key, which must be a handle from this class for the cast to hold.
    const FakeKey* k = parent ? static_cast<const Handle*>(parent)->key
                              : (view == platform::RegView::bits64 ? &hklm64 : &hklm32);
    size_t pos = 0;
    while (pos <= subkey.size()) {
      size_t end = subkey.find('\\', pos);
      if (end == std::string::npos) end = subkey.size();
      std::string part = subkey.substr(pos, end - pos);
      const FakeKey* next = nullptr;
      for (const auto& [n, c] : k->subkeys)
        if (n == part) next = &c;
      if (!next) return not_found();
      // Checked for every part of the path, so a refused key also blocks whatever lies below it.
      if (next->refuse_open) return platform::Status(platform::Errc::access_denied, "Access is denied. (code 5)");
      k = next;
      pos = end + 1;
    }
    // The handle counts itself in open_keys until it is destroyed, which lets a test check that
    // nothing stays open.
    return std::unique_ptr<platform::RegKey>(std::make_unique<Handle>(k, &open_keys));
  }

  platform::Result<platform::RegValue> read_value(const platform::RegKey& key, const std::string& name) override {
    const FakeKey* k = static_cast<const Handle&>(key).key;
    // Tested before the lookup, so the named value fails whether or not it is in `values`.
    if (k->failing_value == name) return platform::Status(platform::Errc::other, "unreadable value (code 13)");
    auto it = k->values.find(name);
    if (it == k->values.end()) return not_found();
    return it->second;
  }

  platform::Result<std::string> subkey_name(const platform::RegKey& key, std::uint32_t index) override {
    const FakeKey* k = static_cast<const Handle&>(key).key;
    // Comes before the end-of-list check: a failing_index equal to the number of subkeys turns the
    // normal end of the listing into a failure.
    if (static_cast<int>(index) == k->failing_index) return platform::Status(platform::Errc::other, "listing failed");
    if (index >= k->subkeys.size())
      return platform::Status(platform::Errc::no_more_items, "No more data is available. (code 259)");
    return k->subkeys[index].first;
  }

 private:
  static platform::Status not_found() {
    return platform::Status(platform::Errc::not_found, "The system cannot find the file specified. (code 2)");
  }
  struct Handle final : platform::RegKey {
    Handle(const FakeKey* k, int* count) : key(k), open(count) { ++*open; }
    ~Handle() override { --*open; }
    const FakeKey* key;
    int* open;
  };
};

struct FakeSession {
  std::uint32_t id;
  bool active;
  std::optional<std::string> account = {};  // nullopt: no token
  std::string error = {};              // the token or account cannot be read
};

class FakeSessions final : public platform::Sessions {
 public:
  std::vector<FakeSession> list;
  std::string enumerate_error;
  std::vector<std::uint32_t> asked;  // sessions whose user was asked for

  platform::Result<std::vector<platform::Session>> enumerate() override {
    if (!enumerate_error.empty()) return platform::Status(platform::Errc::other, enumerate_error);
    std::vector<platform::Session> out;
    for (const auto& s : list) out.push_back({s.id, s.active});
    return out;
  }
  platform::Result<std::optional<std::string>> user_of(std::uint32_t id) override {
    // Recorded before the search, so failing and unknown sessions are counted too.
    asked.push_back(id);
    for (const auto& s : list) {
      if (s.id != id) continue;
      if (!s.error.empty()) return platform::Status(platform::Errc::other, s.error);
      return s.account;
    }
    // An unknown id looks the same as a session without a token: success with no account.
    return std::optional<std::string>();
  }
};

// A file system of folders and files with modification times, listed in the order
// the entries were added.
class FakeFiles {
 public:
  struct Entry {
    bool folder;
    double mtime;
  };
  std::map<std::string, Entry> entries;
  std::map<std::string, std::vector<std::string>> listings;
  std::string list_error;

  // Adds `path` (and its parents as folders) below `root`.
  void add(const std::string& root, const std::vector<std::string>& parts, bool folder, double mtime = 0) {
    // The root itself gets no entry, only what lies below it, so `exists` is false for the root
    // unless it was added separately.
    std::string p = root;
    for (size_t i = 0; i < parts.size(); ++i) {
      std::string child = p + sep() + parts[i];
      bool last = i + 1 == parts.size();
      // Adding a path again keeps its place in the listing. Only the last part takes the new kind
      // and time; parents already present stay as they are.
      if (!entries.count(child)) {
        entries[child] = {last ? folder : true, last ? mtime : 0};
        listings[p].push_back(parts[i]);
      } else if (last) {
        entries[child] = {folder, mtime};
      }
      p = child;
    }
  }

  host::FileQueries queries() {
    host::FileQueries q;
    q.exists = [this](const std::string& p) { return entries.count(p) > 0; };
    q.is_directory = [this](const std::string& p) { return entries.count(p) && entries[p].folder; };
    q.list = [this](const std::string& p) {
      if (!list_error.empty()) throw std::runtime_error(list_error);
      // An unknown folder lists as empty rather than failing, whereas asking for the mtime of an
      // unknown path throws.
      return listings[p];
    };
    q.mtime = [this](const std::string& p) { return entries.at(p).mtime; };
    return q;
  }

  static std::string sep() { return std::string(1, platform::path_separator()); }
};

}  // namespace zerlin::test
