// The monitoring file's text: Prometheus exposition format 0.0.4, label escaping,
// and a register that cannot be written left out alone.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "base/utf8.h"
#include "metrics/textfile.h"

namespace zerlin::metrics {
namespace {

RegisterFacts full_register() {
  RegisterFacts r;
  r.serial = "00106900123456";
  r.fn_serial = "7281440500123456";
  r.model = "АТОЛ 30Ф";
  r.inn = "7701234567";
  r.rnm = "0000000000123456";
  r.last_collection = 1714539600;
  r.collection_succeeded = true;
  r.fn_validity_end = 1749340800;
  r.last_confirmed = 1714539601;
  r.unverified_seconds = 86400;
  r.outcome = Outcome::mismatch;
  r.unsent_documents = 3;
  r.oldest_unsent = 1713934800;
  r.fn_flags = {{"need_replacement", false}, {"ofd_timeout", true}};
  r.registrations_remain = 11;
  return r;
}

TEST(MetricsText, AFullSnapshotInTheExpositionFormat) {
  Snapshot s;
  s.version = "2.1.1.6";
  s.start_time = 1714539000;
  s.run_mode = 1;
  s.registers = {full_register()};
  s.notices_sent = 4;
  s.notices_failed = 1;
  s.notices_kept = 2;
  s.driver_faults = {{"crash", 2}, {"timeout", 1}};
  const std::string text = render(s);
  const std::string expected_samples[] = {
      "zerlin_service_info{version=\"2.1.1.6\"} 1",
      "zerlin_service_up 1",
      "zerlin_service_start_time_seconds 1714539000",
      "zerlin_service_run_mode 1",
      "zerlin_register_info{serial=\"00106900123456\",fn_serial=\"7281440500123456\",model=\"АТОЛ 30Ф\","
      "inn=\"7701234567\",rnm=\"0000000000123456\"} 1",
      "zerlin_register_last_collection_timestamp_seconds{serial=\"00106900123456\"} 1714539600",
      "zerlin_register_collection_success{serial=\"00106900123456\"} 1",
      "zerlin_register_fn_validity_end_timestamp_seconds{serial=\"00106900123456\"} 1749340800",
      "zerlin_register_last_confirmed_timestamp_seconds{serial=\"00106900123456\"} 1714539601",
      "zerlin_register_unverified_seconds{serial=\"00106900123456\"} 86400",
      "zerlin_register_validation_outcome{serial=\"00106900123456\",outcome=\"confirmed\"} 0",
      "zerlin_register_validation_outcome{serial=\"00106900123456\",outcome=\"mismatch\"} 1",
      "zerlin_register_validation_outcome{serial=\"00106900123456\",outcome=\"unverifiable\"} 0",
      "zerlin_register_fn_unsent_documents{serial=\"00106900123456\"} 3",
      "zerlin_register_fn_oldest_unsent_timestamp_seconds{serial=\"00106900123456\"} 1713934800",
      "zerlin_register_fn_flag{serial=\"00106900123456\",flag=\"need_replacement\"} 0",
      "zerlin_register_fn_flag{serial=\"00106900123456\",flag=\"ofd_timeout\"} 1",
      "zerlin_register_fn_registrations_remaining{serial=\"00106900123456\"} 11",
      "zerlin_notices_sent_total 4",
      "zerlin_notices_failed_total 1",
      "zerlin_notices_kept 2",
      // Every cause, 0 until it happens, so that increase() sees the first one.
      "zerlin_driver_faults_total{cause=\"abort\"} 0",
      "zerlin_driver_faults_total{cause=\"crash\"} 2",
      "zerlin_driver_faults_total{cause=\"exit\"} 0",
      "zerlin_driver_faults_total{cause=\"killed\"} 0",
      "zerlin_driver_faults_total{cause=\"protocol\"} 0",
      "zerlin_driver_faults_total{cause=\"timeout\"} 1",
  };
  // Samples in this order; each family's # HELP and # TYPE once, right before its
  // first sample; counters end in _total.
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> samples;
  std::map<std::string, std::string> types;
  std::string pending_help, pending_type;
  while (std::getline(in, line)) {
    if (line.rfind("# HELP ", 0) == 0) {
      pending_help = line.substr(7, line.find(' ', 7) - 7);
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      pending_type = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_EQ(pending_type, pending_help) << "TYPE follows the same family's HELP";
      EXPECT_TRUE(types.emplace(pending_type, line.substr(line.rfind(' ') + 1)).second) << "family twice: " << line;
      continue;
    }
    const std::string family = line.substr(0, line.find_first_of("{ "));
    EXPECT_TRUE(types.count(family)) << "sample before its family's TYPE: " << line;
    if (types[family] == "counter") {
      EXPECT_TRUE(family.ends_with("_total")) << family;
    }
    samples.push_back(line);
  }
  EXPECT_EQ(samples, std::vector<std::string>(std::begin(expected_samples), std::end(expected_samples)));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
}

TEST(MetricsText, UnknownValuesLeaveTheirSamplesAndEmptyFamiliesOut) {
  Snapshot s;
  s.version = "2.1.1.6";
  RegisterFacts r;
  r.serial = "1";
  r.fn_validity_end = 5;
  s.registers = {r};
  const std::string text = render(s);
  EXPECT_NE(text.find("zerlin_register_fn_validity_end_timestamp_seconds{serial=\"1\"} 5\n"), std::string::npos);
  for (const char* absent : {"zerlin_register_validation_outcome", "zerlin_register_fn_flag",
                             "zerlin_register_collection_success", "zerlin_notices_kept",
                             "zerlin_service_start_time_seconds"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  // The notice counters are there from the start, at 0.
  EXPECT_NE(text.find("\nzerlin_notices_failed_total 0\n"), std::string::npos);
}

TEST(MetricsText, LabelValuesAreEscaped) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "00106900123456", "00106900123456"},
      {"backslash", "a\\b", "a\\\\b"},
      {"quote", "ООО \"Ромашка\"", "ООО \\\"Ромашка\\\""},
      {"line break", "a\nb", "a\\nb"},
      {"all three", "\\\"\n", "\\\\\\\"\\n"},
      {"tab and carriage return stay", "a\tb\r", "a\tb\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_label_value(c.in), c.out);
    Snapshot s;
    RegisterFacts r;
    r.serial = c.in;
    r.model = c.in;
    s.registers = {r};
    EXPECT_NE(render(s).find("zerlin_register_info{serial=\"" + c.out + "\",fn_serial=\"\",model=\"" + c.out + "\""),
              std::string::npos);
  }
}

TEST(MetricsText, ARegisterThatCannotBeALabelIsLeftOutAlone) {
  struct Case {
    const char* name;
    std::string serial;
    std::string model = "АТОЛ";
  };
  const Case cases[] = {
      {"invalid UTF-8", "0010\xff" "69"},
      {"truncated sequence", "0010\xd0"},
      {"a surrogate", "0010\xed\xa0\x80"},
      {"NUL", std::string("0010\0" "69", 7)},
      {"empty", ""},
      {"a model that is not UTF-8", "0010695", "\xc0\xaf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot s;
    RegisterFacts bad, good;
    bad.serial = c.serial;
    bad.model = c.model;
    bad.fn_validity_end = 1;
    good.serial = "00106900654321";
    good.fn_validity_end = 2;
    s.registers = {bad, good};
    std::vector<std::string> left_out;
    const std::string text = render(s, &left_out);
    EXPECT_EQ(left_out, std::vector<std::string>{c.serial});
    EXPECT_NE(text.find("zerlin_register_fn_validity_end_timestamp_seconds{serial=\"00106900654321\"} 2\n"),
              std::string::npos);
    std::size_t validity_samples = 0;
    for (std::size_t p = 0; (p = text.find("\nzerlin_register_fn_validity_end_timestamp_seconds{", p)) != std::string::npos; ++p)
      ++validity_samples;
    EXPECT_EQ(validity_samples, 1u);
    EXPECT_EQ(text.find("{serial=\"" + c.serial + "\""), std::string::npos);
    EXPECT_TRUE(is_valid_utf8(text)) << "the file stays UTF-8";
  }
}

}  // namespace
}  // namespace zerlin::metrics
