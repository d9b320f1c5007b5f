/*
 * Turns an exception, a failed platform status or a plain text into one Failure record that holds
 * a source place, a kind and a text. The failure_of overloads and failure build it with where_of,
 * and for an exception failure_kind_of picks the kind from the dynamic type. current_failure
 * rethrows what a catch block is handling to get at that type. The record owns its strings, so it
 * can outlive the exception it describes.
 */
#include "logging/failure.h"

#include <filesystem>
#include <ios>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/result.h"

namespace zerlin::logging {
namespace {

// "file.cpp:12 (function)"
std::string where_of(const std::source_location& loc) {
  // Cut after the last separator of either style: "src/logging/failure.cpp" gives "failure.cpp",
  // and a name without a separator stays whole.
  std::string file = loc.file_name();
  auto slash = file.find_last_of("/\\");
  if (slash != std::string::npos) file = file.substr(slash + 1);
  return file + ":" + std::to_string(loc.line()) + " (" + loc.function_name() + ")";
}

// The JSON library reports a missing member with this identifier.
constexpr int kJsonKeyNotFound = 403;

}  // namespace

const char* failure_kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::os_error: return "OSError";
    case FailureKind::key_error: return "KeyError";
    case FailureKind::type_error: return "TypeError";
    case FailureKind::value_error: return "ValueError";
    case FailureKind::index_error: return "IndexError";
    case FailureKind::overflow_error: return "OverflowError";
    case FailureKind::runtime_error: return "RuntimeError";
    case FailureKind::memory_error: return "MemoryError";
    case FailureKind::invalid_token: return "InvalidToken";
    case FailureKind::connection_error: return "ConnectionError";
    case FailureKind::json_decode_error: return "JSONDecodeError";
    case FailureKind::attribute_error: return "AttributeError";
    case FailureKind::exception: return "Exception";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new kind lacks its name.
  return "Exception";
}

FailureKind failure_kind_of(const std::exception& e) {
  using json = nlohmann::json;
  // Most derived types first: filesystem_error is a system_error, overflow_error a
  // runtime_error.
  if (const auto* k = dynamic_cast<const KindedError*>(&e)) return k->kind();
  if (dynamic_cast<const std::system_error*>(&e)) return FailureKind::os_error;  // also filesystem and stream errors
  if (dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::domain_error*>(&e))
    return FailureKind::value_error;
  if (dynamic_cast<const std::out_of_range*>(&e)) return FailureKind::index_error;
  if (dynamic_cast<const std::overflow_error*>(&e)) return FailureKind::overflow_error;
  if (dynamic_cast<const std::runtime_error*>(&e)) return FailureKind::runtime_error;
  if (dynamic_cast<const std::bad_alloc*>(&e)) return FailureKind::memory_error;
  // The JSON library's exceptions derive from std::exception, not from the standard types of like
  // name, so the std::out_of_range test above does not catch json::out_of_range.
  if (dynamic_cast<const json::type_error*>(&e)) return FailureKind::type_error;
  if (dynamic_cast<const json::parse_error*>(&e)) return FailureKind::json_decode_error;
  if (const auto* r = dynamic_cast<const json::out_of_range*>(&e))
    return r->id == kJsonKeyNotFound ? FailureKind::key_error : FailureKind::index_error;
  // std::length_error, for one, ends here.
  return FailureKind::exception;
}

KindedError missing_member(std::string_view owner, std::string_view name, std::string_view shape, FailureKind kind) {
  // Owner "answer", name "id" and shape " object" give "answer has no 'id' object"; an empty owner
  // leaves "'id' object". The shape brings its own leading space.
  std::string text = owner.empty() ? std::string() : std::string(owner) + " has no ";
  text += "'";
  text += name;
  text += "'";
  text += shape;
  return KindedError(kind, text);
}

Failure failure_of(const std::exception& e, std::source_location loc) {
  return Failure{where_of(loc), failure_kind_of(e), e.what()};
}

Failure failure_of(const platform::Status& status, std::source_location loc) {
  return Failure{where_of(loc), FailureKind::os_error, status.message()};
}

Failure failure(FailureKind kind, std::string text, std::source_location loc) {
  return Failure{where_of(loc), kind, std::move(text)};
}

Failure current_failure(std::source_location loc) {
  try {
    // Needs an exception in flight: outside a catch block a bare rethrow ends the process through
    // std::terminate.
    throw;
  } catch (const std::exception& e) {
    // Passed on because the default argument would name this line instead of the caller's.
    return failure_of(e, loc);
  } catch (...) {
    return Failure{where_of(loc), FailureKind::exception, "unknown failure"};
  }
}

}  // namespace zerlin::logging
