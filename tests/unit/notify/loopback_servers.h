#pragma once
// The Python stand-ins of tests/fixtures/notify on 127.0.0.1, each in a folder of
// its own (Linux only: python3 and the openssl tool): the scripted Bot API over
// HTTPS (tg_server.py), a proxy (proxy.py), and the test CA they use.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "notify/notifier_fixture.h"
#include "notify/notify_test_support.h"
#include "platform/path.h"
#include "settings/json_text.h"

namespace zerlin::test {

// A fixture script started in the background in a folder of its own, which the
// token "{dir}" in an argument names and where `files` (name, content) are written
// first; the script writes its port to the folder's `port` file and ends within a
// tenth of a second once the folder is gone.
class LoopbackProcess {
 public:
  LoopbackProcess(const std::string& script, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& files = {}) {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("zerlin-" + script + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    for (const auto& [name, content] : files) std::ofstream(dir_ / name, std::ios::binary) << content;
    std::string cmd = "python3 '" + notify_fixture(script) + "'";
    for (std::string a : args) {
      if (a.rfind("{dir}", 0) == 0) a = dir_.string() + a.substr(5);
      cmd += " '" + a + "'";
    }
    cmd += " >'" + (dir_ / "process.log").string() + "' 2>&1 &";
    if (std::system(cmd.c_str()) != 0) return;
    for (int i = 0; i < 1000 && !std::filesystem::exists(dir_ / "port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream(dir_ / "port") >> port_;
  }
  ~LoopbackProcess() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  LoopbackProcess(const LoopbackProcess&) = delete;
  LoopbackProcess& operator=(const LoopbackProcess&) = delete;

  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The lines of the folder's `requests` file.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "requests");
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

 private:
  std::filesystem::path dir_;
  int port_ = 0;
};

// The scripted Bot API: answers {status, body} in turn, records each request's path.
// A step with status 0 answers nothing and holds the connection: body "handshake"
// leaves the TLS handshake unanswered, body "request" reads the request.
class TlsServer : public LoopbackProcess {
 public:
  TlsServer(const std::filesystem::path& certs, const std::string& cert,
            const std::vector<std::pair<int, std::string>>& answers)
      : LoopbackProcess("tg_server.py",
                        {(certs / (cert + ".pem")).string(), (certs / (cert + ".key")).string(),
                         "{dir}/scenario.json", "{dir}"},
                        {{"scenario.json", scenario(answers)}}) {}
  // Steps as tg_server.py reads them, for those that the pairs cannot say (a slow
  // answer).
  struct Steps {
    settings::Document list;
  };
  TlsServer(const Steps& steps, const std::filesystem::path& certs, const std::string& cert)
      : LoopbackProcess("tg_server.py",
                        {(certs / (cert + ".pem")).string(), (certs / (cert + ".key")).string(),
                         "{dir}/scenario.json", "{dir}"},
                        {{"scenario.json", steps.list.dump()}}) {}
  // How many connections the server has taken.
  std::size_t connections() const {
    std::ifstream in(dir() / "connections");
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }
  std::string url(const std::string& host = "127.0.0.1") const { return "https://" + host + ":" + std::to_string(port()); }

 private:
  static std::string scenario(const std::vector<std::pair<int, std::string>>& answers) {
    settings::Document s = settings::Document::array();
    for (const auto& [status, body] : answers)
      s.push_back(status == 0 ? settings::Document{{"silent", body}}
                              : settings::Document{{"status", status}, {"body", body}});
    return s.dump();
  }
};

// A proxy: "http", "https" (over TLS with `cert`) or "socks5"; with `user` set it
// wants that user and password. Each line of requests() is one tunnel request as JSON.
class ProxyServer : public LoopbackProcess {
 public:
  ProxyServer(const std::string& mode, const std::string& user = {}, const std::string& password = {},
              const std::filesystem::path& certs = {}, const std::string& cert = {})
      : LoopbackProcess("proxy.py", arguments(mode, user, password, certs, cert)) {}

 private:
  static std::vector<std::string> arguments(const std::string& mode, const std::string& user,
                                            const std::string& password, const std::filesystem::path& certs,
                                            const std::string& cert) {
    std::vector<std::string> a = {mode, "{dir}"};
    if (!user.empty()) a.insert(a.end(), {"--user", user, "--password", password});
    if (!cert.empty())
      a.insert(a.end(), {"--cert", (certs / (cert + ".pem")).string(), "--key", (certs / (cert + ".key")).string()});
    return a;
  }
};

// The test CA of make_certs.sh in a temporary folder: ca.pem, server.pem (127.0.0.1
// and localhost, signed by the CA), rogue.pem (self-signed), other.pem (signed by the
// CA for other.example); empty when it cannot be made.
inline std::filesystem::path make_test_certificates() {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("zerlin-ca-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  std::string cmd = "bash '" + notify_fixture("make_certs.sh") + "' '" + dir.string() + "' >'" +
                    (dir / "make.log").string() + "' 2>&1";
  if (std::system(cmd.c_str()) != 0 || std::system("python3 -c 'import ssl' >/dev/null 2>&1") != 0) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return {};
  }
  return dir;
}

// The notifier's fixture with the test CA made once per suite; skipped where the
// stand-ins cannot run.
class LoopbackNotifierTest : public NotifierTest {
 protected:
  static void SetUpTestSuite() {
    if (platform::path_separator() != '\\') certs_ = make_test_certificates();
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!certs_.empty()) std::filesystem::remove_all(certs_, ec);
    certs_.clear();
  }
  void SetUp() override {
    if (platform::path_separator() == '\\')
      GTEST_SKIP() << "the loopback stand-ins need python3 and the openssl tool: Linux only";
    if (certs_.empty()) GTEST_SKIP() << "no test CA: openssl or python3 is missing (scripts/setup.sh installs them)";
    NotifierTest::SetUp();
    skipped_ = false;
  }
  void TearDown() override {
    if (!skipped_) NotifierTest::TearDown();
  }

  // Plain credentials, the server's address and the test CA.
  void settings_for(const std::string& url, settings::Document extra = settings::Document::object()) {
    settings::Document n = plain({{"api_url", url}, {"ca_file", (certs_ / "ca.pem").string()}});
    n.update(extra);
    write_settings(n);
  }

  static inline std::filesystem::path certs_;
  bool skipped_ = true;
};

}  // namespace zerlin::test
