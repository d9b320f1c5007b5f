/*
 * Builds the surroundings of a collector test and reads back what a collection left there. SetUp
 * redirects the host identifiers, the port list and the installed driver through scope objects,
 * and the simulated driver through two environment variables. A test then adjusts the scenario,
 * the connection settings and the library copies, runs the collection, and inspects the driver's
 * call log, the program log and the record files, all inside the base class's program folder.
 */
#include "collector/collector_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "collector/driver.h"
#include "collector/port_detection.h"
#include "platform/driver_location.h"
#include "platform/host.h"
#include "platform/path.h"
#include "settings/json_text.h"
#include "settings/settings_files.h"

namespace zerlin::test {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

std::string sim_library_path(bool incomplete) {
  // Beside the test executable first: the Windows build copies the libraries there,
  // and the build path of a cross-build means nothing under Wine.
  const bool windows = platform::path_separator() == '\\';
  // Gives, for example, "fptr10.dll" on Windows and "libfptr10_incomplete.so" elsewhere.
  const std::string file = std::string(windows ? "" : "lib") + (incomplete ? "fptr10_incomplete" : "fptr10") +
                           (windows ? ".dll" : ".so");
  const std::string beside = platform::join_path(platform::executable_folder().ok() ? *platform::executable_folder() : std::string("."), file);
  std::error_code ec;
  // With the error code overload a failed lookup counts as absent and falls through to the build
  // path instead of throwing.
  if (fs::is_regular_file(platform::to_path(beside), ec)) return beside;
  return incomplete ? FPTR_SIM_INCOMPLETE_PATH : FPTR_SIM_PATH;
}

json com_match(const std::string& port) { return json{{"Port", 0}, {"ComFile", port}}; }

json full_register(json match, const std::string& serial) {
  json r = json::object();
  r["match"] = std::move(match);
  r["model_name"] = "АТОЛ 30Ф";
  r["serial_number"] = serial;
  r["rnm"] = "0000000001012345";
  r["ofd_name"] = "ООО \"Такском\"";
  r["organization_name"] = "ООО \"Ромашка\"";
  r["inn"] = "7701234567  ";
  r["excise"] = true;
  r["marked"] = false;
  r["fn_serial"] = "7281440500123456";
  r["fn_execution"] = "Исполнение 2";
  r["registrations"] = 1;
  r["last_registration"] = "2023-02-01 10:20:30";
  r["first_document"] = "2022-01-10 09:00:00";
  r["validity"] = "2025-02-01 00:00:00";
  r["unit_version"] = "5.8.100";
  r["ffd_version"] = 120;
  r["licenses"] = json::array();
  return r;
}

void CollectorTest::SetUp() {
  // The base goes first, since the paths and files below are placed in its folder.
  ProgramFolderTest::SetUp();
  setup_logs("debug");
  clock_.set_local(2024, 5, 6, 7, 8, 9);
  clock_.still = true;  // records carry the time of the collection's start
  clock_.sleeps.clear();
  clock_.waits.clear();
  host_.hostname = "КАССА-1";
  host_.url_rms = "https://rms.example.ru:443/resto";
  host_.teamviewer_id = "123456789";
  host_.anydesk_id = "987654321";
  host_.litemanager_id = std::nullopt;
  // The lambda reads host_ when it is called, so a test may change the member after SetUp; the
  // port list below works the same way.
  host_scope_.emplace([this] { return host_; });
  ports_.clear();
  ports_scope_.emplace([this] { return ports_; });
  // No installed driver unless a test installs one.
  installed_scope_.emplace(path(platform::join_path("not-installed", platform::driver_library_name())));
  scenario_env_.emplace("FPTR_SIM_SCENARIO", path("scenario.json"));
  log_env_.emplace("FPTR_SIM_LOG", path("sim.log"));
  // The starting scenario has a version but no registers, so a test that expects a record must
  // write its own.
  write_scenario(json{{"version", "10.9.5.0"}, {"registers", json::array()}});
  write_file(settings::config_name, settings::to_json_text(settings::service_data()));
}

void CollectorTest::TearDown() {
  // Released here because member destructors would run only after the base's TearDown. The three
  // scopes go in the reverse of their creation, and resetting one that a test has already dropped
  // does nothing.
  scenario_env_.reset();
  log_env_.reset();
  installed_scope_.reset();
  ports_scope_.reset();
  host_scope_.reset();
  ProgramFolderTest::TearDown();
}

void CollectorTest::write_scenario(const json& scenario) { write_file("scenario.json", scenario.dump(2)); }

void CollectorTest::write_connect(const json& connect) { write_file("connect.json", connect.dump(4)); }

void CollectorTest::install_priority(bool incomplete) {
  fs::copy_file(platform::to_path(sim_library_path(incomplete)), platform::to_path(path(platform::driver_library_name())),
                fs::copy_options::overwrite_existing);
}

void CollectorTest::install_installed(const json* own_scenario) {
  std::string dir = path("installed");
  fs::create_directories(platform::to_path(dir));
  std::string lib = platform::join_path(dir, platform::driver_library_name());
  fs::copy_file(platform::to_path(sim_library_path()), platform::to_path(lib), fs::copy_options::overwrite_existing);
  // A null own_scenario writes nothing, and leaves in place a file from an earlier call.
  if (own_scenario) write_file(platform::join_path("installed", "fptr-sim.json"), own_scenario->dump(2));
  // emplace destroys the scope held before it builds the new one, so the two overrides never
  // overlap and the new one does not save the old as its predecessor.
  installed_scope_.emplace(lib);
}

std::vector<std::string> CollectorTest::sim_calls() const {
  std::vector<std::string> out;
  std::string text = exists("sim.log") ? read_file("sim.log") : std::string();
  size_t pos = 0;
  // A final newline adds no empty entry, while a blank line in the middle does: "open\n\nclose\n"
  // gives "open", "" and "close". A last line without a newline is kept too.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

bool CollectorTest::sim_called(const std::string& call) const {
  auto calls = sim_calls();
  // rfind from position 0 tests only the start of the line, so a call can be named without its
  // arguments, but "open" would also match a longer name beginning that way.
  return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(call, 0) == 0; });
}

std::vector<std::string> CollectorTest::messages() const {
  std::vector<std::string> out;
  // Before anything is logged there is no file, which counts as no messages.
  if (!exists(platform::join_path("logs", "zerlin.log"))) return out;
  for (auto& l : log_lines("zerlin"))
    if (!l.empty() && l[0] == '[') out.push_back(l);
  return out;
}

std::vector<std::string> CollectorTest::records() const {
  std::vector<std::string> out;
  std::error_code ec;
  // A missing folder sets ec and yields an empty list; an error partway ends the walk with the
  // names found so far.
  for (fs::directory_iterator it(platform::to_path(path("date")), ec), end; !ec && it != end; it.increment(ec))
    out.push_back(platform::from_path(it->path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

json CollectorTest::record(const std::string& name) const {
  return json::parse(read_file(platform::join_path("date", name)));
}

json CollectorTest::service_json() const { return json::parse(read_file(settings::config_name)); }

void CollectorTest::set_ports(std::vector<platform::SerialPort> ports) { ports_ = std::move(ports); }

void CollectorTest::use_the_real_installed_driver() { installed_scope_.reset(); }

}  // namespace zerlin::test
