#include "service/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <optional>
#include <utility>

#include "base/program.h"
#include "diagnose/diagnose.h"
#include "notify/credentials.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/service_host.h"
#include "security/program_folder_rights.h"
#include "service/configure.h"
#include "service/event_log.h"
#include "service/log_setup.h"
#include "service/service.h"

namespace zerlin::service {
namespace {

#ifdef _WIN32
constexpr bool kHasServiceManager = true;
#else
constexpr bool kHasServiceManager = false;
#endif

int report(const std::string& what, const platform::Status& done) {
  if (done.ok()) {
    std::cout << what << ": done" << std::endl;
    return 0;
  }
  std::cerr << what << " failed: " << done.message() << std::endl;
  return 1;
}

int run_as_service() {
  Service service;
  send_errors_to_event_log();
  const platform::Status dispatched = platform::run_service_dispatcher(service_identity(), service);
  if (dispatched.ok()) return 0;
  if (!kHasServiceManager) {
    // POSIX: the foreground run a service unit starts; nothing is echoed.
    logging::logger_service().set_console(false);
    logging::logger_zerlin().set_console(false);
    return platform::run_in_foreground(service);
  }
  std::cerr << "zerlin-service: not started by the service manager (" << dispatched.message()
            << "); use 'zerlin-service install' to install the service or 'zerlin-service run' to run it here"
            << std::endl;
  return 2;
}

// The command line's subcommands, declared with their help and options.
struct Commands {
  explicit Commands(const platform::ServiceIdentity& id) : app{"KV_Zerlin: " + id.description, "zerlin-service"} {
    app.set_version_flag("--version", std::string(version));
    app.require_subcommand(1, 1);
    app.fallthrough(false);

    install = app.add_subcommand(
        "install", "install the service (automatic start, restarted after a failure) and lock its program folder down");
    remove = app.add_subcommand("remove", "remove the service");
    start = app.add_subcommand("start", "start the installed service");
    stop = app.add_subcommand("stop", "stop the running service");
    status = app.add_subcommand("status", "print the service's state");
    configure = app.add_subcommand(
        "configure", "set the installed service's recovery (restart after a failure) and lock its program folder down");
    metrics_dir_option = configure->add_option(
        "--metrics-dir", metrics_dir,
        "also write this folder as metrics.textfile_dir in service.json: the service writes its "
        "monitoring file zerlin_service.prom there (relative: from the program folder; \"\": off)");
    secure = app.add_subcommand(
        "secure", "lock the program folder down again: SYSTEM and Administrators full control, Users read and execute");
    run = app.add_subcommand("run", "run the service's routine in this console (Ctrl+C stops it)");
    // Dispatched before parsing; listed here for --help.
    app.add_subcommand("diagnose",
                       "print what the service would see here (settings, driver, ports, host, logs); changes nothing");
    keygen = app.add_subcommand("keygen", "write a new credentials key to fernet.key in the program folder");
    encrypt = app.add_subcommand(
        "encrypt", "print the Fernet token of one line of standard input (or of TEXT) under the credentials key");
    encrypt->add_option("TEXT", plain,
                        "the bot token or chat identifier; none or -: one line read from standard input, "
                        "so that it shows in no shell history or process list");
  }

  CLI::App app;
  CLI::App *install, *remove, *start, *stop, *status, *configure, *secure, *run, *keygen, *encrypt;
  std::string metrics_dir;
  CLI::Option* metrics_dir_option;
  std::string plain = "-";
};

// Edits (insert, delete, replace one letter) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The usage error for a first argument that names no command: the usage, with the
// command it most likely meant when one is close enough to be a typing slip.
int unknown_command(const Commands& c, const std::vector<std::string>& names, const std::string& typed) {
  std::cerr << "zerlin-service: unknown command '" << typed << "'";
  if (auto near = nearest_command(typed, names))
    std::cerr << "; did you mean " << *near << "?";
  std::cerr << "\n\n" << c.app.help() << std::flush;
  return 2;
}

// Runs the one subcommand that was given.
int run_command(const Commands& c, const platform::ServiceIdentity& id) {
  if (*c.install) {
    // Registered first: recovery or a folder lock-down that fails is reported, the service stays.
    auto exe = platform::executable_path();
    if (int rc = report("install", exe.ok() ? platform::install_service(id, *exe) : exe.status()); rc) return rc;
    return configure_service(id.name, std::cout, std::cerr);
  }
  if (*c.configure)
    return configure_service(
        id.name, std::cout, std::cerr, system_configure_calls(),
        c.metrics_dir_option->count() ? std::optional(metrics_dir_argument(c.metrics_dir)) : std::nullopt);
  if (*c.secure) return report("secure", security::secure_program_folder());
  if (*c.remove) return report("remove", platform::remove_service(id.name));
  if (*c.start) return report("start", platform::start_service(id.name));
  if (*c.stop) return report("stop", platform::stop_service(id.name));
  if (*c.status) {
    auto state = platform::query_service_state(id.name);
    (state.ok() ? std::cout : std::cerr) << id.name << ": " << (state.ok() ? *state : state.message()) << std::endl;
    return state.ok() ? 0 : 1;
  }
  if (*c.keygen) return notify::keygen_command();
  if (*c.encrypt) return notify::encrypt_command(c.plain);
  if (*c.run) {
    Service service;
    send_errors_to_event_log();
    return platform::run_in_foreground(service);
  }
  return 2;
}

}  // namespace

std::optional<std::string> nearest_command(std::string_view typed, const std::vector<std::string>& names) {
  std::optional<std::string> best;
  std::size_t best_distance = 0;
  for (const std::string& name : names) {
    const std::size_t d = edit_distance(typed, name);
    if (!best || d < best_distance) best = name, best_distance = d;
  }
  // Two slips at most, and never more than a third of the name: "bogus" is no command.
  if (!best || best_distance > 2 || best_distance * 3 > best->size()) return std::nullopt;
  return best;
}

int run_program(const std::vector<std::string>& args) {
  platform::open_missing_standard_streams();
  platform::take_default_child_signal();
  platform::install_test_clock_from_environment();
  // A run (no arguments: as a service; "run": in this console) takes a stop request
  // from its first moment: one that comes during the log set-up waits for it.
  if (args.size() <= 1 || args[1] == "run") platform::hold_stop_signals();
  // diagnose changes no file, so it comes before the log set-up, which creates
  // service.json and the logs.
  if (args.size() >= 2 && args[1] == "diagnose") {
    if (args.size() == 2) return diagnose::print_diagnosis(std::cout);
    std::cerr << "diagnose takes no arguments" << std::endl;
    return 2;
  }
  setup_log_channels(true);
  if (args.size() <= 1) return run_as_service();

  const auto id = service_identity();
  Commands commands(id);
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::vector<std::string> names;
  for (const CLI::App* command : std::as_const(commands.app).get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(command->get_name());
  // A first argument that is no option and no command would read as "no command given".
  if (!args[1].starts_with('-') && std::find(names.begin(), names.end(), args[1]) == names.end())
    return unknown_command(commands, names, args[1]);
  try {
    commands.app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    int rc = commands.app.exit(e);
    // --help and --version are successes; anything else is a usage error.
    return rc == 0 ? 0 : 2;
  }
  return run_command(commands, id);
}

}  // namespace zerlin::service
