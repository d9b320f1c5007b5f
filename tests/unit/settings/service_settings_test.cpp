// The typed view of service.json: each member as its rooms read it, the fallbacks by
// table, the default document in step with them, the one read of the file, and the
// record folder's name rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "settings/record_files.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "settings/store.h"
#include "support/program_folder.h"

namespace zerlin::settings {
namespace {
using test::ProgramFolderTest;

// `value` at `path` in an otherwise empty document.
Document doc_with(const std::vector<std::string>& path, const Document& value) {
  Document doc = Document::object();
  Document* at = &doc;
  for (const auto& step : path) at = &(*at)[step];
  *at = value;
  return doc;
}

struct IntMember {
  std::vector<std::string> path;
  std::int64_t ServiceSettings::*member;
  std::int64_t fallback;
};

const IntMember kIntMembers[] = {
    {{"service", "updater_mode"}, &ServiceSettings::updater_mode, 1},
    {{"service", "log_days"}, &ServiceSettings::log_days, 7},
    {{"validation_fn", "interval"}, &ServiceSettings::interval, 12},
    {{"validation_fn", "trigger_days"}, &ServiceSettings::trigger_days, 3},
    {{"validation_fn", "delete_days"}, &ServiceSettings::delete_days, 21},
    {{"notification", "authentication", "encryption"}, &ServiceSettings::encryption, 1},
    {{"notification", "max_attempts"}, &ServiceSettings::max_attempts, 5},
    {{"notification", "delay"}, &ServiceSettings::delay, 10},
    {{"notification", "outbox_days"}, &ServiceSettings::outbox_days, 0},
};

std::string name_of(const std::vector<std::string>& path) {
  std::string name;
  for (const auto& step : path) name += (name.empty() ? "" : ".") + step;
  return name;
}

TEST(ServiceSettingsTest, AnEmptyOrNonObjectDocumentGivesEveryFallback) {
  for (const char* text : {"{}", "null", "[1, 2]", "\"text\"", R"({"service": 1, "validation_fn": [],
                                                                   "notification": "x", "metrics": null})"}) {
    SCOPED_TRACE(text);
    const ServiceSettings s = service_settings(Document::parse(text));
    for (const auto& m : kIntMembers) EXPECT_EQ(s.*m.member, m.fallback) << name_of(m.path);
    EXPECT_EQ(s.updater_name, "updater.bat");
    EXPECT_EQ(s.reboot_file, "reboot.bat");
    EXPECT_EQ(s.log_level, "");
    EXPECT_TRUE(s.validation_enabled);
    EXPECT_EQ(s.target_time, Document("05:30"));
    EXPECT_FALSE(s.notification_enabled);
    EXPECT_EQ(s.api_url, "");
    EXPECT_EQ(s.ca_file, "");
    EXPECT_EQ(s.textfile_dir, "");
    EXPECT_FALSE(s.fn_watch.enabled);
    EXPECT_EQ(s.fn_watch.expiry_days, 30);
    EXPECT_EQ(s.fn_watch.unsent_days, 5);
    EXPECT_EQ(s.fn_watch.repeat_hours, 24);
    EXPECT_EQ(s.cycle_hours(), 12);
  }
}

// Every integer member by the one rule: its own value when the rule reads one, the
// fallback for a wrong type, a number beyond 64 bits or a text that is no whole number.
TEST(ServiceSettingsTest, IntegerMembersReadByTheOneRuleWithTheirFallbacks) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> expected;  // nullopt: the member's fallback
  } cases[] = {
      {"42", 42},          {"-3", -3},          {"0", 0},          {"true", 1},
      {"false", 0},        {"2.9", 2},          {"\" 8 \"", 8},    {"\"-8\"", -8},
      {"\"2.0\"", {}},     {"\"abc\"", {}},     {"\"\"", {}},      {"null", {}},
      {"[4]", {}},         {"{\"a\": 4}", {}},  {"1e300", {}},     {"\"99999999999999999999\"", {}},
      {"18446744073709551615", {}},             {"9223372036854775807", INT64_MAX},
  };
  for (const auto& m : kIntMembers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(name_of(m.path) + " = " + c.json);
      const ServiceSettings s = service_settings(doc_with(m.path, Document::parse(c.json)));
      EXPECT_EQ(s.*m.member, c.expected.value_or(m.fallback));
    }
  }
}

// The switches are on only when they read as 1; anything else is off, even where the
// fallback is on (validation) when the value reads as another number.
TEST(ServiceSettingsTest, SwitchesAreOnOnlyWhenTheyReadAsOne) {
  struct Case {
    const char* json;
    bool on;
  } cases[] = {{"1", true},   {"true", true},   {"\" 1 \"", true}, {"1.9", true},  {"0", false},
               {"2", false},  {"false", false}, {"-1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Document v = Document::parse(c.json);
    EXPECT_EQ(service_settings(doc_with({"validation_fn", "enabled"}, v)).validation_enabled, c.on);
    EXPECT_EQ(service_settings(doc_with({"notification", "enabled"}, v)).notification_enabled, c.on);
    EXPECT_EQ(service_settings(doc_with({"fn_watch", "enabled"}, v)).fn_watch.enabled, c.on);
  }
  // A value that the rule cannot read gives the fallback: validation on, the others off.
  for (const char* json : {"null", "\"yes\"", "\"1.0\"", "[]"}) {
    SCOPED_TRACE(json);
    const Document v = Document::parse(json);
    EXPECT_TRUE(service_settings(doc_with({"validation_fn", "enabled"}, v)).validation_enabled);
    EXPECT_FALSE(service_settings(doc_with({"notification", "enabled"}, v)).notification_enabled);
    EXPECT_FALSE(service_settings(doc_with({"fn_watch", "enabled"}, v)).fn_watch.enabled);
  }
}

// Program names: absent gives the fallback, a text itself, anything else none (the
// run fails when it needs it). Other texts: anything but a text reads as empty.
TEST(ServiceSettingsTest, TextMembersAsWrittenOrTheirFallbacks) {
  struct Case {
    const char* json;
    std::optional<std::string> program;  // updater_name and reboot_file
    std::string other;                   // log_level, api_url, ca_file, textfile_dir
  } cases[] = {
      {"\"run me.bat\"", "run me.bat", "run me.bat"},
      {"\"\"", "", ""},
      {"\"Обновление\"", "Обновление", "Обновление"},
      {"null", std::nullopt, ""},
      {"7", std::nullopt, ""},
      {"[\"a\"]", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Document v = Document::parse(c.json);
    // Compared as the optionals they are: a checked value beside an optional would
    // otherwise take the comparison of an optional with a plain value.
    using Name = std::optional<std::string>;
    EXPECT_EQ(Name(service_settings(doc_with({"service", "updater_name"}, v)).updater_name), c.program);
    EXPECT_EQ(Name(service_settings(doc_with({"service", "reboot_file"}, v)).reboot_file), c.program);
    EXPECT_EQ(service_settings(doc_with({"service", "log_level"}, v)).log_level, c.other);
    EXPECT_EQ(service_settings(doc_with({"notification", "api_url"}, v)).api_url, c.other);
    EXPECT_EQ(service_settings(doc_with({"notification", "ca_file"}, v)).ca_file, c.other);
    EXPECT_EQ(service_settings(doc_with({"metrics", "textfile_dir"}, v)).textfile_dir, c.other);
  }
  // The target time is kept as stored: its reader reports a value that is no time.
  EXPECT_EQ(service_settings(doc_with({"validation_fn", "target_time"}, 530)).target_time, Document(530));
  EXPECT_EQ(service_settings(doc_with({"validation_fn", "target_time"}, "7:05")).target_time, Document("7:05"));
}

TEST(ServiceSettingsTest, AnIntervalBelowOneIsTakenAsTheFallback) {
  struct Case {
    const char* json;
    std::int64_t interval, cycle_hours;
    bool usable;
  } cases[] = {{"1", 1, 1, true},    {"24", 24, 24, true}, {"0", 0, 12, false},
               {"-5", -5, 12, false}, {"0.5", 0, 12, false}, {"\"x\"", 12, 12, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const ServiceSettings s = service_settings(doc_with({"validation_fn", "interval"}, Document::parse(c.json)));
    EXPECT_EQ(s.interval, c.interval);
    EXPECT_EQ(s.cycle_hours(), c.cycle_hours);
    EXPECT_EQ(s.interval_usable(), c.usable);
  }
}

// A new service.json reads as the fallbacks where the two meet: the defaults cannot
// drift from what an absent member reads as.
TEST(ServiceSettingsTest, TheDefaultDocumentReadsAsTheFallbacks) {
  const ServiceSettings fallbacks = service_settings(Document::object());
  const ServiceSettings s = service_settings(service_data());
  for (const auto& m : kIntMembers) {
    if (m.member == &ServiceSettings::encryption) continue;  // a new file holds plain (empty) values
    EXPECT_EQ(s.*m.member, fallbacks.*m.member) << name_of(m.path);
  }
  EXPECT_EQ(s.encryption, 0);
  EXPECT_EQ(s.updater_name, "updater.exe");  // the new file's own name; an absent one reads as updater.bat
  EXPECT_EQ(static_cast<const std::optional<std::string>&>(s.reboot_file),
            static_cast<const std::optional<std::string>&>(fallbacks.reboot_file));
  EXPECT_EQ(s.target_time, fallbacks.target_time);
  EXPECT_EQ(s.validation_enabled, fallbacks.validation_enabled);
  EXPECT_EQ(s.notification_enabled, fallbacks.notification_enabled);
  EXPECT_EQ(setting_int(connect_data(), {"timeout_to_ip_port"}, -1), fallback::timeout_to_ip_port);
}

// The members that a reader may find unusable: the value, or none with the kind and
// the text that the reader logs or throws.
TEST(ServiceSettingsTest, UnusableMembersCarryTheirReason) {
  using logging::FailureKind;
  struct Case {
    const char* name;
    MemberPath path;
    Checked<std::string> ServiceSettings::*member;
    const char* json;  // nullptr: absent
    std::optional<std::string> value;
    FailureKind kind;
    const char* reason;
  };
  const Case cases[] = {
      {"program name", member::reboot_file, &ServiceSettings::reboot_file, "\"r.bat\"", "r.bat", {}, ""},
      {"program name absent", member::reboot_file, &ServiceSettings::reboot_file, nullptr, "reboot.bat", {}, ""},
      {"program name not a text", member::reboot_file, &ServiceSettings::reboot_file, "7", std::nullopt,
       FailureKind::type_error, "service.reboot_file is not a text"},
      {"updater not a text", member::updater_name, &ServiceSettings::updater_name, "null", std::nullopt,
       FailureKind::type_error, "service.updater_name is not a text"},
      {"log search text", member::fn_key, &ServiceSettings::fn_key, "\"fn=\"", "fn=", {}, ""},
      {"log search text absent", member::fn_key, &ServiceSettings::fn_key, nullptr, std::nullopt,
       FailureKind::runtime_error, "validation_fn has no 'fnNumber_key'"},
      {"log search text not a text", member::logs_dir, &ServiceSettings::logs_dir, "[\"iiko\"]", std::nullopt,
       FailureKind::runtime_error, "validation_fn.logs_dir is not a text"},
      {"proxy CA file", member::proxy_ca_file, &ServiceSettings::proxy_ca_file, "\"ca.pem\"", "ca.pem", {}, ""},
      {"proxy CA file absent", member::proxy_ca_file, &ServiceSettings::proxy_ca_file, nullptr, "", {}, ""},
      {"proxy CA file null", member::proxy_ca_file, &ServiceSettings::proxy_ca_file, "null", "", {}, ""},
      {"proxy CA file not a text", member::proxy_ca_file, &ServiceSettings::proxy_ca_file, "5", std::nullopt,
       FailureKind::type_error, "notification.proxy_ca_file is not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = service_data();
    if (c.json) {
      set_member(doc, c.path, Document::parse(c.json));
    } else {
      Document* parent = &doc;
      for (auto step : c.path.steps().first(c.path.steps().size() - 1)) parent = &(*parent)[std::string(step)];
      parent->erase(std::string(c.path.steps().back()));
    }
    const Checked<std::string> got = service_settings(doc).*c.member;
    EXPECT_EQ(static_cast<const std::optional<std::string>&>(got), c.value);
    if (!c.value) {
      EXPECT_EQ(got.kind, c.kind);
      EXPECT_EQ(got.reason, c.reason);
    }
  }
}

// The bot's credentials as stored, of any type; absent, a KeyError naming the member.
TEST(ServiceSettingsTest, CredentialsAsStoredOrTheMissingMember) {
  Document doc = service_data();
  set_member(doc, member::bot_token, 12345);
  const ServiceSettings s = service_settings(doc);
  ASSERT_TRUE(s.bot_token);
  EXPECT_EQ(*s.bot_token, Document(12345));
  ASSERT_TRUE(s.chat_id);
  EXPECT_EQ(*s.chat_id, Document(""));

  doc["notification"]["authentication"].erase("chat_id");
  const ServiceSettings without = service_settings(doc);
  EXPECT_TRUE(without.bot_token);
  ASSERT_FALSE(without.chat_id);
  EXPECT_EQ(without.chat_id.kind, logging::FailureKind::key_error);
  EXPECT_EQ(without.chat_id.reason, "'chat_id'");
  EXPECT_EQ(service_settings(Document::object()).bot_token.reason, "'bot_token'");
}

// The proxy as stored, for the notifier's rule; null when absent.
TEST(ServiceSettingsTest, TheProxyIsKeptAsStored) {
  EXPECT_TRUE(service_settings(service_data()).proxy.is_null());
  for (const char* json : {"\"http://u:p@10.0.0.5:3128\"", "{\"a\": 1}", "7", "\"\""}) {
    SCOPED_TRACE(json);
    Document doc = service_data();
    set_member(doc, member::proxy, Document::parse(json));
    EXPECT_EQ(service_settings(doc).proxy, Document::parse(json));
  }
}

// A write goes where the reader looks, creating what is missing, as doc[a][b] does.
TEST(ServiceSettingsTest, SetMemberWritesWhereFindMemberReads) {
  Document doc = Document::object();
  set_member(doc, member::textfile_dir, "metrics");
  ASSERT_NE(find_member(doc, member::textfile_dir), nullptr);
  EXPECT_EQ(*find_member(doc, member::textfile_dir), Document("metrics"));
  EXPECT_EQ(service_settings(doc).textfile_dir, "metrics");
  set_member(doc, member::encryption, 0);
  EXPECT_EQ(doc.dump(), R"({"metrics":{"textfile_dir":"metrics"},"notification":{"authentication":{"encryption":0}}})");
  Document not_an_object = Document::object();
  not_an_object["service"] = 5;
  EXPECT_THROW(set_member(not_an_object, member::updater_mode, 333), std::exception);
  EXPECT_EQ(member::encryption.name(), "notification.authentication.encryption");
}

class ServiceJsonReadTest : public ProgramFolderTest {};

TEST_F(ServiceJsonReadTest, AMissingOrMalformedFileIsReplacedByTheDefaults) {
  EXPECT_EQ(read_service_json(), service_data());
  EXPECT_EQ(read_file(config_name), to_json_text(service_data()));

  write_file(config_name, "{not json");
  EXPECT_EQ(read_service_json(), service_data());
  EXPECT_EQ(read_file(config_name), to_json_text(service_data()));

  write_file(config_name, R"({"service": {"updater_mode": 333}})");
  EXPECT_EQ(service_settings(read_service_json()).updater_mode, 333);
  EXPECT_EQ(read_file(config_name), R"({"service": {"updater_mode": 333}})") << "a readable file is left alone";
}

TEST_F(ServiceJsonReadTest, OtherReadFailuresArePassedOn) {
  std::filesystem::create_directories(platform::to_path(path(config_name)));
  EXPECT_THROW(read_service_json(), StoreError);
}

TEST(RecordNamesTest, OneRuleForEveryReaderOfTheRecordFolder) {
  struct Case {
    const char* serial;
    bool names_a_record;
  } cases[] = {
      {"00106900123456", true}, {"", true},  // the collector writes ".json" for an empty serial number
      {"ККТ-1 (касса)", true},  {"a.b", true},     {"...", true},
      {".", false},             {"..", false},     {"../evil", false}, {"a/b", false},  {"a\\b", false},
      {"COM<1>", false},        {"x:y", false},    {"a\"b", false},    {"what?", false}, {"a|b", false},
      {"a*", false},            {"tab\there", false}, {"nl\n", false}, {"\x1f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.serial + "'");
    const auto name = record_file_name(c.serial);
    EXPECT_EQ(name.has_value(), c.names_a_record);
    EXPECT_EQ(record_name_fault(c.serial).empty(), c.names_a_record);
    if (name) {
      EXPECT_EQ(*name, std::string(c.serial) + ".json");
    }
  }
  EXPECT_EQ(record_name_fault(".."), "it names a folder");
  EXPECT_EQ(record_name_fault("a/b"), "it holds a path separator");
  EXPECT_EQ(record_name_fault("a:b"), "it holds a character that file names cannot hold");
}

TEST_F(ServiceJsonReadTest, TheRecordFolderIsDateInTheProgramFolder) {
  EXPECT_EQ(record_folder(), path("date"));
}

}  // namespace
}  // namespace zerlin::settings
