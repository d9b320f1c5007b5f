#pragma once
// The failure a log entry reports after its message: where it arose, its kind and
// its text. The kinds and the names the log shows for them are one table
// (failure.cpp); an exception's kind follows from its type.
#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zerlin::platform {
class Status;
}

namespace zerlin::logging {

enum class FailureKind {
  os_error,           // "OSError": the system refused (a file, the registry, a library, a process)
  key_error,          // "KeyError": a required member is missing
  type_error,         // "TypeError": a value of the wrong type
  value_error,        // "ValueError": a value of the right type that cannot be used
  index_error,        // "IndexError": a position past the end
  overflow_error,     // "OverflowError": a number too large for its use
  runtime_error,      // "RuntimeError": a state the operation cannot go on from
  memory_error,       // "MemoryError": no memory
  invalid_token,      // "InvalidToken": a credential that cannot be decrypted
  connection_error,   // "ConnectionError": no answer from a server
  json_decode_error,  // "JSONDecodeError": an answer that is not JSON
  attribute_error,    // "AttributeError": an answer without the expected shape
  exception,          // "Exception": anything else
};

// The name the log writes for `kind`: "OSError", "KeyError", ...
const char* failure_kind_name(FailureKind kind);

// An exception that names its own kind. The rooms' own failure types derive from
// it, since this room cannot know them: the store's, the log scan's and the
// driver's failures are OSError, a text that is not UTF-8 a ValueError.
class KindedError : public std::runtime_error {
 public:
  KindedError(FailureKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  FailureKind kind() const noexcept { return kind_; }

 private:
  FailureKind kind_;
};

// A required member that is missing: "'name'" alone, or "<owner> has no '<name>'"
// followed by `shape` (" object"). Its kind is KeyError; a line whose kind has always
// been another passes it, and says why where it does. Logged as it is
// (failure_of(missing_member(...))) or thrown where the failure goes to a caller.
KindedError missing_member(std::string_view owner, std::string_view name, std::string_view shape = {},
                           FailureKind kind = FailureKind::key_error);

// The failure being handled, written on the lines after the message.
struct Failure {
  std::string where;  // source place that caught it
  FailureKind kind = FailureKind::exception;
  std::string text;
};

// The kind of an exception, by its type: a KindedError's own kind; OSError for a
// system or file-system error; ValueError, IndexError, OverflowError, RuntimeError,
// MemoryError for the standard types; TypeError, JSONDecodeError, KeyError for the
// JSON library's; Exception for any other.
FailureKind failure_kind_of(const std::exception& e);

Failure failure_of(const std::exception& e, std::source_location loc = std::source_location::current());
// A failed platform call: an OSError with the status's message.
Failure failure_of(const platform::Status& status, std::source_location loc = std::source_location::current());
// A failure that is not an exception (a missing member, a driver result, ...).
Failure failure(FailureKind kind, std::string text, std::source_location loc = std::source_location::current());
// The failure currently being handled in a catch block (any type).
Failure current_failure(std::source_location loc = std::source_location::current());

}  // namespace zerlin::logging
