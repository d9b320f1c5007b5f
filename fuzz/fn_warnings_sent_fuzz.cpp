// The FN watch's state file as the watch reads it: any bytes in
// fn_warnings_sent.json. What is read is an object of the asked registers, each an
// object of texts; the times in it, whatever they are, only ever hold a warning
// back or let it go; and a repaired file reads back as what the repair returned.
#include <cstdlib>
#include <filesystem>
#include <set>

#include "fuzz_support.h"
#include "platform/path.h"
#include "settings/json_text.h"
#include "validation/fn_watch.h"

using namespace zerlin;

namespace {

void remove_copies() {
  // The repair keeps a ".corrupt-" copy of each malformed file: one per input here.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(platform::to_path(fuzz::program_folder()), ec), end;
       !ec && it != end; it.increment(ec))
    if (platform::from_path(it->path().filename()).find(".corrupt-") != std::string::npos)
      std::filesystem::remove(it->path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::set<std::string> registers = {"00106900123456", "0001", "ФР-2"};
  const std::string file = fuzz::path(validation::fn_warnings_sent_name);
  fuzz::write_file(file, fuzz::as_text(data, size));

  bool left_out = false;
  const settings::Document sent = validation::read_fn_warnings_sent(registers, false, &left_out);
  if (!sent.is_object()) std::abort();
  for (const auto& [serial, warnings] : sent.items()) {
    if (registers.count(serial) == 0 || !warnings.is_object()) std::abort();
    for (const auto& [key, when] : warnings.items()) {
      if (!when.is_string()) std::abort();
      validation::FnWarning w{{key}, "warning"};
      for (std::int64_t hours : {std::int64_t{0}, std::int64_t{24}, INT64_MAX}) {
        auto until = validation::fn_warning_held_until(sent, serial, w, hours, "2024-05-01 10:00:00");
        // Held back only to a time after now.
        if (until && *until <= "2024-05-01 10:00:00") std::abort();
        if (until && hours <= 0) std::abort();
      }
    }
  }

  const settings::Document repaired = validation::read_fn_warnings_sent(registers, true);
  if (repaired != sent) std::abort();  // the repair changes the file, never what is read
  if (validation::read_fn_warnings_sent(registers, false) != repaired) std::abort();
  remove_copies();
  return 0;
}
