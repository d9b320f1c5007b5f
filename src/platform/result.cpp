/*
 * Maps errno values and std::error_code onto the portable codes, and builds failures that pair
 * such a code with the system's text. The functions that return a bare code turn zero into ok; the
 * two that build a Status replace that ok with other, because a Status made from a code and a
 * message must be a failure.
 */
#include "platform/result.h"

#include <cerrno>
#include <cstring>

namespace zerlin::platform {

const char* errc_text(Errc code) {
  switch (code) {
    case Errc::ok: return "ok";
    case Errc::not_found: return "not found";
    case Errc::already_exists: return "already exists";
    case Errc::access_denied: return "access denied";
    case Errc::sharing_violation: return "in use by another program";
    case Errc::is_a_directory: return "is a folder";
    case Errc::not_a_directory: return "not a folder";
    case Errc::no_space: return "no space left";
    case Errc::no_more_items: return "no more items";
    case Errc::invalid_argument: return "invalid argument";
    case Errc::unsupported: return "not supported on this system";
    case Errc::other: return "failed";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new code lacks its text.
  return "failed";
}

Errc errc_from_errno(int err) {
  switch (err) {
    case 0: return Errc::ok;
    case ENOENT: return Errc::not_found;
    case EEXIST: return Errc::already_exists;
    case EACCES:
    case EPERM:
    case EROFS: return Errc::access_denied;
    case EBUSY:
    case ETXTBSY: return Errc::sharing_violation;
    case EISDIR: return Errc::is_a_directory;
    case ENOTDIR: return Errc::not_a_directory;
    // A used-up disk quota counts as a full disk where the system defines that error.
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return Errc::no_space;
    case EINVAL:
    case ENAMETOOLONG:
    case EILSEQ: return Errc::invalid_argument;
    // Where ENOTSUP and ENOSYS are the same number, a second label would be a duplicate case and
    // fail to compile.
    case ENOSYS:
#if defined(ENOTSUP) && ENOTSUP != ENOSYS
    case ENOTSUP:
#endif
      return Errc::unsupported;
    default: return Errc::other;
  }
}

Status status_from_errno(int err, const std::string& context) {
  Errc code = errc_from_errno(err);
  if (code == Errc::ok) code = Errc::other;  // a failure without errno is still a failure
  // The number beside the text, as Windows messages give their code: the text alone
  // can read alike for different causes.
  std::string text = err ? std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")" : "unknown failure";
  return Status(code, context.empty() ? text : context + ": " + text);
}

Errc errc_from_error_code(const std::error_code& ec) {
  if (!ec) return Errc::ok;
  // System numbers differ from errno: Windows' access denied is 5, which read as an errno would
  // mean an I/O error. The default condition translates it to EACCES first; a value with no
  // generic equivalent ends as other.
  const std::error_condition condition = ec.default_error_condition();
  if (condition.category() == std::generic_category()) return errc_from_errno(condition.value());
  return Errc::other;
}

Status status_from_error_code(const std::error_code& ec, const std::string& context) {
  Errc code = errc_from_error_code(ec);
  if (code == Errc::ok) code = Errc::other;  // reported as a failure without a code
  return Status(code, context + ": " + ec.message());
}

}  // namespace zerlin::platform
