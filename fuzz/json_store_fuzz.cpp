// service.json as the store reads it: any bytes in the file, read with and without
// creating, then both text forms of what was read; what is written reads back equal.
#include <cstdlib>

#include "base/program.h"
#include "fuzz_support.h"
#include "settings/json_text.h"
#include "settings/settings_files.h"
#include "settings/store.h"

using namespace zerlin;

namespace {

void check_round_trip(const settings::Document& doc) {
  std::string text = settings::to_json_text(doc);
  (void)settings::to_dump(doc);
  fuzz::write_file(fuzz::path("roundtrip.json"), text);
  auto back = settings::read_config_file(zerlin::program_folder(), "roundtrip.json", settings::Document());
  if (!back || *back != doc) std::abort();  // the file form lost or changed something
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = fuzz::path(settings::config_name);
  const auto bytes = fuzz::as_text(data, size);
  for (bool create : {false, true}) {
    fuzz::write_file(file, bytes);
    try {
      auto doc = settings::read_config_file(zerlin::program_folder(), settings::config_name, settings::service_data(), create);
      if (create && !doc) std::abort();  // creating always gives a document
      if (doc) check_round_trip(*doc);
    } catch (const settings::StoreError&) {
      // Bytes that are not UTF-8: the caller's failure to report.
    }
  }
  return 0;
}
