#include <gtest/gtest.h>

#include "common/encoding.hpp"
#include "common/minisign.hpp"
#include "support/ok.hpp"
#include "support/signing_tool.hpp"

namespace {

namespace ms = nuvrek::minisign;
using namespace nuvrek::testing;

// A decoded value has exactly one accepted spelling. In "Zh==" the 'h' is 33, binary 100001, and
// only its top two bits belong to the byte, so the remaining 0001 makes the text invalid, while
// "Zg==" leaves 0000. Empty text is valid and gives an empty string, not a failure.
TEST(StrictBase64, DecodesOnlyCanonicalText) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zg=", std::nullopt},       // padding short
      {"Zg", std::nullopt},        // padding missing
      {"Zm9v====", std::nullopt},  // padding beyond the canonical
      {"Zh==", std::nullopt},      // leftover bits not zero
      {"Zm9=", std::nullopt},      // leftover bits not zero
      {"Zm9v\n", std::nullopt},    // white space
      {"Zm 9v", std::nullopt},
      {"Zg==Zg==", std::nullopt},  // padding inside
      {"-_-_", std::nullopt},      // the URL alphabet
      {"=Zg=", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(nuvrek::base64_decode(text), want) << "'" << text << "'";
}

class MinisignTest : public ::testing::Test {
 protected:
  // Runs before each test, so every test signs its own copy of the content in a folder of its own.
  void SetUp() override {
    content_ = dir_.path() / "content";
    write_bytes(content_, "{\"game\":\"quenthara\"}\n");
    key_file_ = read_bytes(dev_public_key());
  }
  TempDir dir_;
  fs::path content_;
  std::string key_file_;
};

TEST_F(MinisignTest, ReadsBothPublicKeyForms) {
  const std::string sig = sign_file(content_, dev_secret_key());
  const std::string forms[] = {key_file_, with_colon_comment(key_file_)};
  EXPECT_EQ(forms[0].size(), 113u);
  EXPECT_EQ(forms[1].size(), 114u);
  for (const auto& form : forms) {
    auto key = ms::parse_public_key(form);
    ASSERT_OK(key);
    auto parsed = ms::parse_signature(sig);
    ASSERT_OK(parsed);
    EXPECT_OK(ms::verify(*key, *parsed, read_bytes(content_)));
  }
  const std::string bad_keys[] = {
      "",
      key_file_.substr(0, key_file_.find('\n') + 1),  // the key line missing
      key_file_.substr(key_file_.find('\n') + 1),     // the comment missing
      key_file_ + "extra\n",                          // a third line
      "untrusted comment: x\nRWQ=\n",                 // too short
  };
  for (const auto& bad : bad_keys) EXPECT_FALSE(ms::parse_public_key(bad).ok()) << bad;
}

TEST_F(MinisignTest, AcceptsOnlyPrehashedSignaturesOfTheKeyOverTheContent) {
  auto other = new_key_pair(dir_.path(), "other");
  const std::string good = sign_file(content_, dev_secret_key());
  // The search text starts with a newline so that it cannot match inside "untrusted comment: " on
  // the first line. It is 18 characters long, and the 11 characters after it are replaced by 11
  // others, so the signature keeps its length and layout.
  std::string altered_comment = good;
  altered_comment.replace(altered_comment.find("\ntrusted comment: ") + 18, 11, "timestamp:9");

  struct Case {
    const char* name;
    std::string signature;
    std::string content;
    bool parses;
    bool verifies;
  };
  const std::string content = read_bytes(content_);
  const Case cases[] = {
      {"prehashed by the key", good, content, true, true},
      {"content changed", good, content + " ", true, false},
      {"legacy kind", sign_file(content_, dev_secret_key(), {.legacy = true}), content, false, false},
      {"another key", sign_file(content_, other.first), content, true, false},
      {"trusted comment altered", altered_comment, content, true, false},
      {"truncated", good.substr(0, good.rfind("trusted comment")), content, false, false},
  };
  auto key = ms::parse_public_key(key_file_);
  ASSERT_OK(key);
  for (const auto& c : cases) {
    auto sig = ms::parse_signature(c.signature);
    EXPECT_EQ(sig.ok(), c.parses) << c.name;
    // There is nothing to verify without a parsed signature, which is why the rows that do not
    // parse also say false for verifies.
    if (!sig.ok()) continue;
    EXPECT_EQ(ms::verify(*key, *sig, c.content).ok(), c.verifies) << c.name;
    // The same outcome when the content comes in pieces.
    ms::Verifier v(*key, *sig);
    // One byte at a time is the finest split possible; finish gives the verdict only after the
    // last piece.
    for (char ch : c.content) v.update(&ch, 1);
    EXPECT_EQ(v.finish().ok(), c.verifies) << c.name;
  }
}

}  // namespace
