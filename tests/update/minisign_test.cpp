// Our verifier against signatures made by the real minisign tool.
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "update/fixtures.hpp"

namespace kolvex::update {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Both key pairs are made once for the suite, because each one runs the external tool. Tests read
// them but do not change them; the payload file in the same directory is rewritten as needed.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory must come first, since both key pairs are written into it under different
    // names.
    dir_ = new TempDir();
    key_ = new testing::MinisignKeyPair(testing::make_minisign_key(dir_->path(), "release"));
    other_ = new testing::MinisignKeyPair(testing::make_minisign_key(dir_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
    delete dir_;
  }

  // Each call rewrites the same path, so a later round starts from intact bytes even after a test
  // has altered the file.
  fs::path payload(const std::string& data = std::string(100000, 'k')) {
    fs::path p = dir_->path() / "payload.bin";
    testing::write_file(p, data);
    return p;
  }
  // Parses afresh and returns a copy, so a test can change fields such as key_id without touching
  // the shared pair.
  MinisignKey key(const testing::MinisignKeyPair& k = *key_) {
    auto parsed = parse_minisign_key(k.setting);
    EXPECT_TRUE(parsed) << parsed.error();
    return *parsed;
  }

  static TempDir* dir_;
  static testing::MinisignKeyPair* key_;
  static testing::MinisignKeyPair* other_;
};
TempDir* Minisign::dir_ = nullptr;
testing::MinisignKeyPair* Minisign::key_ = nullptr;
testing::MinisignKeyPair* Minisign::other_ = nullptr;

TEST_F(Minisign, KeySettingIsTheFileInBase64AndNamesItsId) {
  // 152 characters are 38 groups of four, which hold 112 to 114 bytes: the comment line and the
  // key line of the public-key file together.
  EXPECT_EQ(key_->setting.size(), 152u);
  auto k = key();
  std::string file = testing::read_file(key_->public_file);
  // The tool writes the id without leading zeros.
  std::string id = key_id_hex(k.key_id);
  // "00A1B2C3D4E5F607" becomes "A1B2C3D4E5F607". For an id of only zeros the search finds nothing,
  // and the min keeps the last digit instead of erasing the whole string.
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  // The newline after the id anchors its end, so a match on just the first digits does not pass.
  EXPECT_NE(file.find("minisign public key " + id + "\n"), std::string::npos) << file;
}

TEST_F(Minisign, VerifiesBothFormsMadeByTheTool) {
  for (bool legacy : {false, true}) {
    auto file = payload();
    auto sig =
        parse_minisign_signature(testing::minisign_sign(*key_, file, "kolvex 0.1.19 linux-x86_64", legacy));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "kolvex 0.1.19 linux-x86_64");
    // Verifying the intact file first shows that the later failure comes from the changed byte
    // alone, as key and signature stay the same.
    auto ok = verify_minisign_file(key(), *sig, file);
    EXPECT_TRUE(ok) << (legacy ? "legacy: " : "prehashed: ") << ok.error();

    std::string tampered = testing::read_file(file);
    // Byte 50000 of 100000 goes from 'k' (0x6B) to 'j' (0x6A): one bit, with the length unchanged.
    tampered[tampered.size() / 2] ^= 1;
    testing::write_file(file, tampered);
    auto bad = verify_minisign_file(key(), *sig, file);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "the package signature does not verify");
  }
}

TEST_F(Minisign, RefusesAnotherKeyAndAnEditedTrustedComment) {
  auto file = payload();
  auto by_other =
      parse_minisign_signature(testing::minisign_sign(*other_, file, "kolvex 0.1.19 linux-x86_64"));
  ASSERT_TRUE(by_other);
  auto r = verify_minisign_file(key(), *by_other, file);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("another key"), std::string::npos) << r.error();

  // Same key id, forged key bytes: the id matches but the signature cannot.
  auto forged = key(*other_);
  forged.key_id = key().key_id;
  EXPECT_FALSE(verify_minisign_file(
      forged, *parse_minisign_signature(testing::minisign_sign(*key_, file, "x")), file));

  auto sig = parse_minisign_signature(testing::minisign_sign(*key_, file, "kolvex 0.1.17 linux-x86_64"));
  ASSERT_TRUE(sig);
  // The signature over the file is still good here; the second signature, which covers the trusted
  // comment, is what fails. This keeps an old release's signature from being relabelled with a
  // newer version.
  sig->trusted_comment = "kolvex 0.1.19 linux-x86_64";
  r = verify_minisign_file(key(), *sig, file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the signature's trusted comment does not verify");
}

TEST_F(Minisign, RefusesMalformedSignatureFiles) {
  auto file = payload();
  std::string good = testing::minisign_sign(*key_, file, "kolvex 0.1.19 linux-x86_64");
  // The unmodified text must parse, so that each refusal below is due to its own change.
  ASSERT_TRUE(parse_minisign_signature(good));
  // Returns line n without its newline, counting from 0: untrusted comment, signature, trusted
  // comment, global signature. Only 0 to 3 are valid.
  auto line = [&](int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) at = good.find('\n', at) + 1;
    return good.substr(at, good.find('\n', at) - at);
  };
  std::string sig_line = line(1);
  std::string unknown_alg = sig_line;
  // The second Base64 character holds the last two bits of the first byte and the top four of the
  // second. 'X' is 23, binary 010111: the first byte stays 'E' and the second becomes 0x7 plus its
  // old low half, which is neither 'd' (0x64) nor 'D' (0x44).
  unknown_alg[1] = 'X';  // "EX..." instead of "Ed"/"ED" (first Base64 chars cover the algorithm)
  // The two cuts keep 40 and 20 characters, both multiples of four. They still decode, to 30 and
  // 15 bytes, so it is the length check that must refuse them.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"truncated to two lines", line(0) + "\n" + line(1) + "\n"},
      {"signature line cut short",
       line(0) + "\n" + sig_line.substr(0, 40) + "\n" + line(2) + "\n" + line(3) + "\n"},
      {"unknown algorithm", line(0) + "\n" + unknown_alg + "\n" + line(2) + "\n" + line(3) + "\n"},
      {"no trusted comment prefix", line(0) + "\n" + sig_line + "\ncomment: x\n" + line(3) + "\n"},
      {"global signature cut short",
       line(0) + "\n" + sig_line + "\n" + line(2) + "\n" + line(3).substr(0, 20) + "\n"},
      {"trailing garbage", good + "extra\n"},
      {"not Base64", line(0) + "\n" + std::string(100, '!') + "\n" + line(2) + "\n" + line(3) + "\n"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_minisign_signature(c.text)) << c.name;
}

TEST_F(Minisign, RefusesMalformedKeySettings) {
  const char* cases[] = {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK" /* one line */};
  for (const char* c : cases) EXPECT_FALSE(parse_minisign_key(c)) << c;
  // 100 characters decode to 75 bytes, which end inside the key line: valid Base64 and a whole
  // comment line, but an incomplete key.
  std::string truncated = key_->setting.substr(0, 100);
  EXPECT_FALSE(parse_minisign_key(truncated));
}

}  // namespace
}  // namespace kolvex::update
