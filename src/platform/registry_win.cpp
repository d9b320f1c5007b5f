/*
 * Reads the Windows registry, turning Win32 return codes into Status failures and UTF-16 text into
 * UTF-8. An opened key owns its handle and is passed back as the parent or key of later calls.
 * Those calls cast it to the concrete type without a check, so only keys opened by this registry
 * may be given to them.
 */
#include <cstring>
#include <vector>

#include "platform/registry.h"
#include "platform/win_support.h"

namespace zerlin::platform {
namespace {

class WinKey final : public RegKey {
 public:
  explicit WinKey(HKEY h) : key_(h) {}
  HKEY get() const { return key_.get(); }

 private:
  win::ScopedKey key_;
};

// The stored size of a text usually counts its terminating NUL, and some writers store several;
// the trailing ones are dropped here, while a NUL inside the text stays.
Result<std::string> strip_nuls(std::wstring w) {
  while (!w.empty() && w.back() == L'\0') w.pop_back();
  return win::narrow_strict(w);
}

// Registry functions return their error code instead of setting the thread's last error, so the
// code is converted directly.
Status failure(LONG rc) { return win::status_from_win32(static_cast<DWORD>(rc)); }

class WinRegistry final : public Registry {
 public:
  Result<std::unique_ptr<RegKey>> open_key(const RegKey* parent, const std::string& subkey, RegView view) override {
    HKEY base = parent ? static_cast<const WinKey*>(parent)->get() : HKEY_LOCAL_MACHINE;
    // The WOW64 flag picks the view; without it a 32-bit process would see only the 32-bit one.
    REGSAM sam = KEY_READ | (view == RegView::bits64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
    HKEY h = nullptr;
    LONG rc = ::RegOpenKeyExW(base, win::widen(subkey).c_str(), 0, sam, &h);
    if (rc != ERROR_SUCCESS) return failure(rc);
    return std::unique_ptr<RegKey>(std::make_unique<WinKey>(h));
  }

  Result<RegValue> read_value(const RegKey& key, const std::string& name) override {
    HKEY h = static_cast<const WinKey&>(key).get();
    std::wstring wname = win::widen(name);
    DWORD type = 0;
    DWORD size = 0;
    std::vector<BYTE> data;
    // Without a buffer the call reports only the type and the size in bytes.
    LONG rc = ::RegQueryValueExW(h, wname.c_str(), nullptr, &type, nullptr, &size);
    // The value may grow between the two calls; ask again, a few times, until it fits.
    for (int tries = 0; rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA; ++tries) {
      // One character more: a stored text need not end with a NUL.
      data.assign(static_cast<size_t>(size) + sizeof(wchar_t), 0);
      // In and out: the room offered, then the bytes stored or needed. The spare character is not
      // offered, so it stays zero.
      DWORD got = size;
      rc = ::RegQueryValueExW(h, wname.c_str(), nullptr, &type, data.data(), &got);
      if (rc == ERROR_SUCCESS) {
        size = got;
        break;
      }
      // Counting from 0, a tenth read that is still too short gives up, and ERROR_MORE_DATA
      // becomes the failure.
      if (rc != ERROR_MORE_DATA || tries > 8) break;
      size = got;
    }
    if (rc != ERROR_SUCCESS) return failure(rc);

    switch (type) {
      case REG_DWORD:
        // The registry does not force the data to match its type: a shorter value leaves the
        // switch for the "too short" failure, and bytes beyond the fourth are ignored.
        if (size >= 4) {
          DWORD v = 0;
          memcpy(&v, data.data(), 4);
          return RegValue(std::uint64_t{v});
        }
        break;
      case REG_QWORD:
        if (size >= 8) {
          std::uint64_t v = 0;
          memcpy(&v, data.data(), 8);
          return RegValue(v);
        }
        break;
      case REG_SZ:
      case REG_EXPAND_SZ: {
        // Whole characters only: 7 stored bytes give 3 characters and the odd byte is dropped.
        std::wstring w(size / sizeof(wchar_t), L'\0');
        memcpy(w.data(), data.data(), w.size() * sizeof(wchar_t));
        auto text = strip_nuls(std::move(w));
        if (!text.ok()) return text.status().with_context("value '" + name + "'");
        return RegValue(std::move(*text));
      }
      default:
        return Status(Errc::invalid_argument,
                      "value '" + name + "' has the unsupported type " + std::to_string(type));
    }
    return Status(Errc::invalid_argument, "value '" + name + "' is too short for its type");
  }

  Result<std::string> subkey_name(const RegKey& key, std::uint32_t index) override {
    HKEY h = static_cast<const WinKey&>(key).get();
    wchar_t name[256];  // key names are at most 255 characters
    // In: the buffer's room including the NUL. Out: the name's length without it, which is why the
    // view below takes `len` as it is.
    DWORD len = 256;
    LONG rc = ::RegEnumKeyExW(h, index, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return failure(rc);  // ERROR_NO_MORE_ITEMS: Errc::no_more_items
    return win::narrow_strict(std::wstring_view(name, len));
  }
};

}  // namespace

Registry& system_registry() {
  static WinRegistry r;
  return r;
}

}  // namespace zerlin::platform
