// Fernet credentials: tokens made by an independent implementation
// (python3-cryptography), the key's sources, and the keygen and encrypt verbs.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "notify/credentials.h"
#include "notify/fernet.h"
#include "notify/notify_test_support.h"
#include "notify/telegram.h"
#include "notify/testing.h"
#include "platform/path.h"
#include "settings/json_text.h"
#include "support/env_guard.h"
#include "support/program_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zerlin::test {
namespace {

using settings::Document;
using Lines = std::vector<std::string>;
// Compared with whole log entries, level tag included, so a change to the logged wording has to be
// made here as well.
const std::string kDecryptError = "[ERROR] Не удалось дешифровать данные для подключения к боту";

// The fixture holds "key", "other_key" and "cases"; each case read here has a name, a token and a
// text, and a null text marks a token that must not decode.
Document fixture_tokens() {
  return Document::parse(slurp(platform::to_path(notify_fixture("tokens.json"))));
}

// Starts each test with the fixture key in fernet.key and no key in the environment, so the file
// is the key's source until a test changes that.
class FernetTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // The debug level lets the key search in TearDown cover the debug entries too.
    setup_logs("debug");
    tokens_ = fixture_tokens();
    key_ = tokens_["key"].get<std::string>();
    // The CR LF end is deliberate: a test that takes its key from this file also relies on the
    // line end being stripped.
    write_file("fernet.key", key_ + "\r\n");
  }
  // Searches for whatever key_ holds at the end of the test, so a test that makes a new key must
  // store it there. key_ must not be empty, because an empty string is found in every line.
  void TearDown() override {
    // The key never reaches a log line.
    for (const auto& l : log_lines()) EXPECT_EQ(l.find(key_), std::string::npos) << l;
    ProgramFolderTest::TearDown();
  }
  // Returns the log without its indented detail lines, in order. rfind with position 0 is a prefix
  // test: a line is dropped only if it begins with two blanks.
  Lines entries() {
    Lines out;
    for (const auto& l : log_lines())
      if (l.rfind("  ", 0) != 0) out.push_back(l);
    return out;
  }

  // As a member it is in place before SetUp and lasts until after TearDown, so a key set in the
  // developer's shell can't take the place of the file.
  EnvGuard no_env_{"ZERLIN_FERNET_KEY", std::nullopt};
  Document tokens_;
  std::string key_;
};

TEST_F(FernetTest, TokensOfAnIndependentImplementation) {
  size_t failures = 0;
  for (const auto& c : tokens_["cases"]) {
    const std::string name = c["name"].get<std::string>();
    SCOPED_TRACE(name);
    // The token goes in as a JSON value, not a string; ValuesThatAreNotTokens covers the other
    // JSON types.
    auto got = notify::decrypt_data(c["token"]);
    if (c["text"].is_null()) {
      EXPECT_EQ(got, std::nullopt);
      ++failures;
    } else {
      EXPECT_EQ(got, std::optional<std::string>(c["text"].get<std::string>()));
    }
  }
  // One error line per failing token, and no decoded value anywhere.
  EXPECT_EQ(entries(), Lines(failures, kDecryptError));
  for (const auto& l : log_lines()) {
    EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    // Six Base64 characters hold 36 bits: the version byte 0x80 and the first 28 bits of the time
    // stamp, which are zero for present-day times. The prefix therefore finds a logged token
    // whatever its contents.
    EXPECT_EQ(l.find("gAAAAA"), std::string::npos) << l;
  }
}

// Checks the reason at two levels. fernet::decrypt reports it through its error string, but text
// that is not UTF-8 is turned down only by decrypt_data, so that reason is looked for in the log.
TEST_F(FernetTest, EachFailureNamesItsReason) {
  struct Case {
    const char* fixture_case;
    const char* reason;
  };
  const Case cases[] = {
      {"another key", "signature does not verify"}, {"a tampered byte", "signature does not verify"},
      {"bad padding", "padding is not valid"},      {"no padding block", "padding is not valid"},
      {"wrong version byte", "version byte"},       {"bad Base64 character", "not URL-safe Base64"},
      {"standard Base64 alphabet", "not URL-safe Base64"}, {"padding missing", "not URL-safe Base64"},
      {"not UTF-8", "not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture_case);
    // Points into tokens_, which outlives the loop. If a case is renamed in the fixture, the
    // pointer stays null and the assertion below ends the test before it is used.
    const Document* token = nullptr;
    for (const auto& t : tokens_["cases"])
      if (t["name"] == c.fixture_case) token = &t["token"];
    ASSERT_NE(token, nullptr);
    std::string error;
    auto plain = notify::fernet::decrypt(key_, token->get<std::string>(), &error);
    // Goes through std::string because == on two character pointers would compare addresses, not
    // text.
    if (std::string(c.reason) == "not UTF-8") {
      ASSERT_TRUE(plain.has_value());  // the token is sound; its text is not
      EXPECT_EQ(notify::decrypt_data(*token), std::nullopt);
      // The reason has to be in the very last line, so decrypt_data must log nothing after it.
      auto lines = log_lines();
      EXPECT_NE(lines.back().find(c.reason), std::string::npos) << lines.back();
    } else {
      EXPECT_EQ(plain, std::nullopt);
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }
}

// A number, a null and an object must be answered like a bad token, with no value and one error
// entry each, and must not throw.
TEST_F(FernetTest, ValuesThatAreNotTokens) {
  for (const Document& v : {Document(12345), Document(nullptr), Document::parse(R"({"a":1})")}) {
    SCOPED_TRACE(v.dump());
    EXPECT_EQ(notify::decrypt_data(v), std::nullopt);
  }
  EXPECT_EQ(entries(), Lines(3, kDecryptError));
}

// Goes through three states in order: the file's key alone, which does not fit the token; the
// environment's key over it; and no key at all.
TEST_F(FernetTest, KeyFromTheEnvironmentBeforeTheFile) {
  // The index depends on the order of the fixture's cases; the name check below stops the test if
  // that order changes.
  const Document& other = tokens_["cases"][6];  // made with other_key
  ASSERT_EQ(other["name"], "another key");
  EXPECT_EQ(notify::decrypt_data(other["token"]), std::nullopt);
  {
    // fernet.key still holds the first key here, so the token can decode only if the environment
    // comes first. The guard ends with the block, before the test without any key.
    EnvGuard env("ZERLIN_FERNET_KEY", tokens_["other_key"].get<std::string>());
    EXPECT_EQ(notify::decrypt_data(other["token"]), std::optional<std::string>("secret"));
  }
  // Without either source there is no key.
  std::filesystem::remove(platform::to_path(path("fernet.key")));
  EXPECT_EQ(notify::decrypt_data(tokens_["cases"][0]["token"]), std::nullopt);
  auto lines = log_lines();
  EXPECT_NE(lines.back().find("no credentials key"), std::string::npos) << lines.back();
}

// Each accepted form must give exactly key_, without mark, blanks or line end.
TEST_F(FernetTest, KeyFileAsEditorsSaveIt) {
  const Document& c = tokens_["cases"][0];
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The byte-order mark stays in a literal of its own and the key is joined at run time: a hex
  // escape takes in any hex digits that follow it in the same literal.
  const Case cases[] = {
      {"Notepad: UTF-8 with a byte-order mark, CR LF", "\xEF\xBB\xBF" + key_ + "\r\n"},
      {"a byte-order mark, no line end", "\xEF\xBB\xBF" + key_},
      {"a byte-order mark, then blanks", "\xEF\xBB\xBF  " + key_ + " \n"},
      {"plain, LF", key_ + "\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    write_file("fernet.key", k.bytes);
    // The key is checked before the token, so a failure shows whether reading the file or decoding
    // went wrong.
    EXPECT_EQ(notify::credentials_key(nullptr), std::optional<std::string>(key_));
    EXPECT_EQ(notify::decrypt_data(c["token"]), std::optional<std::string>(c["text"].get<std::string>()));
  }
  // Only one mark, at the start, is dropped: anything else is no key.
  write_file("fernet.key", "\xEF\xBB\xBF\xEF\xBB\xBF" + key_ + "\n");
  EXPECT_EQ(notify::decrypt_data(c["token"]), std::nullopt);
}

TEST_F(FernetTest, OwnTokensRoundTrip) {
  // The lengths exercise the padding: an empty text still gets a full block of 16, and 33 bytes is
  // one more than two blocks, so it is padded to 48. The Cyrillic text has several bytes per
  // letter.
  for (const std::string& text : std::vector<std::string>{"", "a", "123456789:AAH-bot-token_example", "Тест — ключ",
                                                           std::string(33, 'z')}) {
    SCOPED_TRACE(text);
    std::string error;
    auto token = notify::fernet::encrypt(key_, text, 1700000000, &error);
    ASSERT_TRUE(token) << error;
    // 1700000000 is 0x6553F100. After 0x80 and four zero bytes come 0x65 and 0x53, and nine
    // characters hold the first 54 bits, which ends the prefix six bits into 0x53, at "U".
    EXPECT_EQ(token->rfind("gAAAAABlU", 0), 0u) << *token;  // version byte and the time stamp
    EXPECT_EQ(notify::fernet::decrypt(key_, *token, &error), std::optional<std::string>(text)) << error;
  }
  // A key of the wrong length must give no token and an error that names the key.
  std::string error;
  EXPECT_EQ(notify::fernet::encrypt("short", "x", 0, &error), std::nullopt);
  EXPECT_NE(error.find("credentials key"), std::string::npos);
}

// The published Fernet test vectors (the format's generate and verify cases), and
// broken tokens made from them with python3-cryptography and a raw HMAC: the same
// answers from every crypto back end the service is built with.
constexpr const char* kVectorKey = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
// Decodes to 73 bytes: 1 for the version, 8 for the time, 16 for the IV, one block of 16 and 32
// for the HMAC. That makes 100 characters, with "==" at the end.
constexpr const char* kVectorToken =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";
// In hex 0x1DC09EB0, which the token carries as the end of "AAAdwJ6w".
constexpr std::uint64_t kVectorTime = 499162800;  // 1985-10-26T01:20:00-07:00

TEST(FernetVectors, GenerateAndVerify) {
  // The IV is the bytes 0 to 15. It must be fixed, since a token made with another IV could not
  // equal the published one.
  std::array<unsigned char, 16> iv{};
  for (unsigned i = 0; i < iv.size(); ++i) iv[i] = static_cast<unsigned char>(i);
  notify::fernet::ScopedFernetIvForTesting fixed(iv);
  std::string error;
  EXPECT_EQ(notify::fernet::encrypt(kVectorKey, "hello", kVectorTime, &error), std::optional<std::string>(kVectorToken))
      << error;
  EXPECT_EQ(notify::fernet::decrypt(kVectorKey, kVectorToken, &error), std::optional<std::string>("hello")) << error;
}

TEST(FernetVectors, InvalidTokensFailWithTheirReason) {
  std::string mac_flipped = kVectorToken;
  // Changes the "D" of the final "DA==". The "A" after it keeps its unused bits zero, so the text
  // stays valid Base64 and the failure comes from the signature. Having two letters to choose from
  // guarantees a real change.
  mac_flipped[mac_flipped.size() - 4] = mac_flipped[mac_flipped.size() - 4] == 'q' ? 'r' : 'q';
  // Each token should fail at one particular check. The short one keeps 40 characters, a multiple
  // of four, so it decodes to 30 bytes and fails on its size; "%%%%" replaces four characters, so
  // only the alphabet is wrong.
  const struct {
    const char* name;
    std::string token;
    const char* reason;
  } cases[] = {
      {"incorrect mac", mac_flipped, "signature does not verify"},
      {"too short", std::string(kVectorToken).substr(0, 40), "version byte and header"},
      {"invalid base64", "%%%%" + std::string(kVectorToken).substr(4), "not URL-safe Base64"},
      {"payload not whole blocks",
       "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLJx5DAEzOZRahmnq2fn1jwp-ohF9zyCsYLLmtLBmJYWP5U4zfppQyqPtrf0-"
       "HQLFg==",
       "whole number of blocks"},
      {"payload padding error",
       "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0OD2F9vXhtlSApygZSE6tCiEr9O1HNXyJ6R2JN-YOFda154vQK8EU_SjbCdv3dSKrwzw==",
       "padding is not valid"},
      {"incorrect IV (a padding error)",
       "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODi021cpGVWKZ_eEwCGM4BLLCsNvF1c6KkonyVwZ8t6Tkda1WmB-pEVkLlsNHrdK52Q==",
       "padding is not valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(notify::fernet::decrypt(kVectorKey, c.token, &error), std::nullopt);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(FernetBase64, StrictUrlSafeAlphabetWithPadding) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // No value means the text must be refused. "YR==" would give "a" like "YQ==" in a lenient
  // decoder, but its unused low bits are not zero. "-_-_" covers the two characters that differ
  // from standard Base64.
  const Case cases[] = {
      {"", std::string()},       {"YQ==", std::string("a")},   {"YWI=", std::string("ab")},
      {"YWJj", std::string("abc")}, {"-_-_", std::string("\xfb\xff\xbf", 3)},
      {"YQ", std::nullopt},      {"YQ=", std::nullopt},        {"Y===", std::nullopt},
      {"YR==", std::nullopt},    {"+/+/", std::nullopt},       {"YQ==YQ==", std::nullopt},
      {"YW=j", std::nullopt},    {"YW J", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(notify::fernet::base64url_decode(c.text), c.bytes);
    // An accepted text must encode back to itself, so no two texts stand for the same bytes.
    if (c.bytes) {
      EXPECT_EQ(notify::fernet::base64url_encode(*c.bytes), c.text);
    }
  }
}

TEST_F(FernetTest, KeygenWritesANewKeyAndNeverOverwritesOne) {
  // SetUp has written a key file, and keygen refuses to run over one.
  std::filesystem::remove(platform::to_path(path("fernet.key")));
#ifndef _WIN32
  // The umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the test early.
  const mode_t old_umask = ::umask(0);  // owner-only by itself, not by a umask's grace
#endif
  testing::internal::CaptureStdout();
  EXPECT_EQ(notify::keygen_command(), 0);
  testing::internal::GetCapturedStdout();
#ifndef _WIN32
  ::umask(old_umask);
  struct stat st {};
  ASSERT_EQ(::stat(path("fernet.key").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "only its owner may read the key";
#endif
  std::string key = read_file("fernet.key");
  // 32 key bytes make 44 Base64 characters, and the line end is the 45th.
  ASSERT_EQ(key.size(), 45u) << key;
  EXPECT_EQ(key.back(), '\n');
  key.pop_back();
  EXPECT_EQ(notify::fernet::base64url_decode(key).value_or("").size(), 32u);

  // The second run must fail with 1 and leave the first key as it was, byte for byte.
  testing::internal::CaptureStderr();
  EXPECT_EQ(notify::keygen_command(), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file("fernet.key"), key + "\n");

  // The verb's key encrypts; the decoder reads it back from the file.
  testing::internal::CaptureStdout();
  EXPECT_EQ(notify::encrypt_command("-1001234567890"), 0);
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.back(), '\n');
  // The printed line end is not part of the token and would make it invalid Base64.
  printed.pop_back();
  EXPECT_EQ(notify::decrypt_data(Document(printed)), std::optional<std::string>("-1001234567890"));
  // Lets TearDown search the log for the key really in use instead of the fixture's.
  key_ = key;
}

// The message must go to stderr and stdout must stay empty, so redirected output can't pass for a
// token.
TEST_F(FernetTest, EncryptWithoutAKeyFails) {
  std::filesystem::remove(platform::to_path(path("fernet.key")));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(notify::encrypt_command("x"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no credentials key"), std::string::npos);
}

// Both ways against python3-cryptography at run time (where it exists).
TEST_F(FernetTest, RunTimeCheckAgainstPythonCryptography) {
  if (platform::path_separator() == '\\') GTEST_SKIP() << "python3-cryptography is a Linux test tool";
  // A missing python3 also gives a non-zero status, so the test is skipped then too.
  if (std::system("python3 -c 'import cryptography' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-cryptography is not installed (scripts/setup.sh installs it)";
  const std::string key = notify::fernet::generate_key();
  const std::string out = path("py-token.txt");
  const std::string text = "Токен бота: 42:AA-xyz";
  // The arguments stand in single quotes for the shell, so the text must contain none; the
  // URL-safe Base64 of keys and tokens has none.
  ASSERT_EQ(std::system(("python3 '" + notify_fixture("make_tokens.py") + "' '" + key + "' '" + text + "' > '" +
                         out + "'")
                            .c_str()),
            0);
  std::string token = read_file("py-token.txt");
  while (!token.empty() && token.back() == '\n') token.pop_back();
  std::string error;
  EXPECT_EQ(notify::fernet::decrypt(key, token, &error), std::optional<std::string>(text)) << error;

  auto own = notify::fernet::encrypt(key, text, 1700000000, &error);
  ASSERT_TRUE(own) << error;
  const std::string back = path("py-plain.txt");
  // Writes the raw bytes, with no line end added and no dependence on the locale, so the file can
  // be compared with the text exactly.
  ASSERT_EQ(std::system(("python3 -c 'import sys; from cryptography.fernet import Fernet; "
                         "sys.stdout.buffer.write(Fernet(sys.argv[1]).decrypt(sys.argv[2]))' '" +
                         key + "' '" + *own + "' > '" + back + "'")
                            .c_str()),
            0);
  EXPECT_EQ(read_file("py-plain.txt"), text);
}

}  // namespace
}  // namespace zerlin::test
