#pragma once
// The one failure shape of the platform layer: a portable code, so that a caller on
// any system can test "not found" without reading text, and the system's message
// for the log. Every platform call that can fail returns a Status or a Result<T>.
#include <cassert>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace zerlin::platform {

enum class Errc {
  ok = 0,
  not_found,          // the file, folder, key, value or service does not exist
  already_exists,
  access_denied,      // no rights
  sharing_violation,  // another program holds the file (Windows: an antivirus scanner, ...)
  is_a_directory,
  not_a_directory,
  no_space,
  no_more_items,      // past the last entry of an enumeration
  invalid_argument,   // a value the system refuses (a bad path, a bad format)
  unsupported,        // not available on this system
  other,
};

// "not found", "access denied", ...
const char* errc_text(Errc code);

// Success, or a failure with its code and message.
class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  Status(Errc code, std::string message) : code_(code), message_(std::move(message)) {
    assert(code != Errc::ok);
  }

  bool ok() const { return code_ == Errc::ok; }
  Errc code() const { return code_; }
  // What the system said (empty on success).
  const std::string& message() const { return message_; }

  // The same failure with `context` ("cannot open 'x'") put before the message.
  Status with_context(const std::string& context) const {
    if (ok()) return *this;
    return Status(code_, message_.empty() ? context : context + ": " + message_);
  }

 private:
  Errc code_ = Errc::ok;
  std::string message_;
};

inline std::ostream& operator<<(std::ostream& os, const Status& s) {
  if (s.ok()) return os << "ok";
  return os << errc_text(s.code()) << ": " << s.message();
}

// A value, or the Status of why there is none.
template <class T>
class [[nodiscard]] Result {
 public:
  // A value, or anything a value is made from, converts implicitly (NOLINT).
  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::remove_cvref_t<U>, Status> &&
                                              !std::is_same_v<std::remove_cvref_t<U>, Result>,
                                          int> = 0>
  Result(U&& value) : value_(std::in_place, std::forward<U>(value)) {}  // NOLINT
  Result(Status failure) : status_(std::move(failure)) { assert(!status_.ok()); }  // NOLINT

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  Errc code() const { return status_.code(); }
  const std::string& message() const { return status_.message(); }

  // The value; only a result that is ok() has one, so reading a failed one is a
  // fault of the caller (an assertion in builds that keep them).
  T& value() & { return checked(); }
  const T& value() const& { return checked(); }
  T&& value() && { return std::move(checked()); }
  T& operator*() & { return checked(); }
  const T& operator*() const& { return checked(); }
  T&& operator*() && { return std::move(checked()); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &checked(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }
  // The value as an optional (the failure dropped).
  std::optional<T> to_optional() && { return std::move(value_); }

 private:
  T& checked() {
    assert(ok() && "the value of a failed Result");
    return *value_;
  }
  const T& checked() const {
    assert(ok() && "the value of a failed Result");
    return *value_;
  }

  std::optional<T> value_;
  Status status_;
};

template <class T>
std::ostream& operator<<(std::ostream& os, const Result<T>& r) {
  if (r.ok()) return os << "ok";
  return os << r.status();
}

// The code of a POSIX errno value (also used for the C runtime's errors on Windows).
Errc errc_from_errno(int err);
// A failure from an errno value, the message being the system's text and the
// number: "No space left on device (errno 28)".
Status status_from_errno(int err, const std::string& context = {});

// The code of a std::error_code (std::filesystem's, the streams'), through its
// portable condition.
Errc errc_from_error_code(const std::error_code& ec);
// A failure from a std::error_code: `context`, ": " and the error code's message.
Status status_from_error_code(const std::error_code& ec, const std::string& context);

}  // namespace zerlin::platform
