#pragma once
// The Windows registry, read only, in the 64-bit or 32-bit view. Elsewhere the
// registry is empty: every key is "not found".
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace zerlin::platform {

enum class RegView { bits64, bits32 };

// not_found: the key or value does not exist; no_more: past the last subkey;
// failed: anything else (access refused, a value of an unreadable type, ...).
enum class RegStatus { ok, not_found, no_more, failed };

// A number (REG_DWORD, REG_QWORD) or a text (REG_SZ, REG_EXPAND_SZ, UTF-8).
using RegValue = std::variant<std::uint64_t, std::string>;

// An open key; closed when destroyed.
class RegKey {
 public:
  virtual ~RegKey() = default;
};

class Registry {
 public:
  virtual ~Registry() = default;

  struct Opened {
    RegStatus status = RegStatus::failed;
    std::unique_ptr<RegKey> key;  // set when ok
    std::string error;            // set when failed
  };
  struct Read {
    RegStatus status = RegStatus::failed;
    RegValue value;
    std::string error;
  };
  struct SubkeyName {
    RegStatus status = RegStatus::failed;  // ok, no_more or failed
    std::string name;
    std::string error;
  };

  // Opens `subkey` of `parent` (nullptr: HKEY_LOCAL_MACHINE) for reading in `view`.
  virtual Opened open_key(const RegKey* parent, const std::string& subkey, RegView view) = 0;
  virtual Read read_value(const RegKey& key, const std::string& name) = 0;
  // The name of the subkey at `index` (0, 1, 2, ...).
  virtual SubkeyName subkey_name(const RegKey& key, std::uint32_t index) = 0;
};

// The machine's registry (POSIX: empty).
Registry& system_registry();

}  // namespace zerlin::platform
