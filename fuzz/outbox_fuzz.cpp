// The outbox file as the notifier reads it: any bytes in notice_outbox.json. What is
// read stays within the outbox's bounds; a malformed file gives no notices; and a
// well-formed one read twice gives the same notices.
#include <cstdlib>
#include <stdexcept>

#include "fuzz_support.h"
#include "notify/outbox.h"

using namespace zerlin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = fuzz::path(notify::outbox_name);
  fuzz::write_file(file, fuzz::as_text(data, size));
  notify::OutboxFile read;
  try {
    read = notify::read_outbox_file(file);
  } catch (const std::runtime_error&) {
    std::abort();  // the file is there and readable: its content never makes it unreadable
  }
  if (read.malformed && (!read.notices.empty() || read.dropped != 0)) std::abort();
  if (read.notices.size() > notify::kOutboxMaxNotices) std::abort();
  std::size_t bytes = 0;
  for (const auto& n : read.notices) bytes += n.time.size() + n.text.size();
  // One notice larger than the bound is kept alone rather than lost.
  if (bytes > notify::kOutboxMaxBytes && read.notices.size() > 1) std::abort();
  const notify::OutboxFile again = notify::read_outbox_file(file);
  if (again.malformed != read.malformed || again.dropped != read.dropped ||
      again.notices.size() != read.notices.size())
    std::abort();
  for (std::size_t i = 0; i < read.notices.size(); ++i)
    if (again.notices[i].time != read.notices[i].time || again.notices[i].text != read.notices[i].text) std::abort();
  return 0;
}
