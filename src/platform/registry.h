#pragma once
// The Windows registry, read only, in the 64-bit or 32-bit view. Elsewhere the
// registry is empty: every key is "not found".
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "platform/result.h"

namespace zerlin::platform {

enum class RegView { bits64, bits32 };

// The view this process sees when it names none: that of its own bitness.
constexpr RegView process_view() { return sizeof(void*) == 8 ? RegView::bits64 : RegView::bits32; }
// The view of the other bitness: the one that the other build of this program reads.
constexpr RegView other_view() { return sizeof(void*) == 8 ? RegView::bits32 : RegView::bits64; }

// A number (REG_DWORD, REG_QWORD) or a text (REG_SZ, REG_EXPAND_SZ, UTF-8).
using RegValue = std::variant<std::uint64_t, std::string>;

// An open key; closed when destroyed.
class RegKey {
 public:
  virtual ~RegKey() = default;
};

// Every call fails with Errc::not_found when the key or value does not exist, so a
// caller tells "missing" from any other failure (no rights: Errc::access_denied; a
// value of a type other than number or text: Errc::invalid_argument) by the code.
class Registry {
 public:
  virtual ~Registry() = default;

  // Opens `subkey` of `parent` (nullptr: HKEY_LOCAL_MACHINE) for reading in `view`.
  virtual Result<std::unique_ptr<RegKey>> open_key(const RegKey* parent, const std::string& subkey,
                                                   RegView view) = 0;
  virtual Result<RegValue> read_value(const RegKey& key, const std::string& name) = 0;
  // The name of the subkey at `index` (0, 1, 2, ...); Errc::no_more_items past the last.
  virtual Result<std::string> subkey_name(const RegKey& key, std::uint32_t index) = 0;
};

// The machine's registry (POSIX: empty).
Registry& system_registry();

}  // namespace zerlin::platform
