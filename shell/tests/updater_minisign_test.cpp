// Signatures made by the minisign program itself, so the verifier is checked against
// an independent implementation rather than against its own idea of the format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "helpers/temp_folder.h"
#include "updater/minisign.h"

namespace {

namespace ms = updater::minisign;

class MinisignVectors : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "package", package_);
    generate_key("key");
    generate_key("other");
  }

  void generate_key(const std::string& name) {
    run("minisign -G -W -f -p " + q(name + ".pub") + " -s " + q(name + ".sec") + " >/dev/null");
  }

  // The .minisig text of the package; legacy signs the file itself instead of its hash.
  std::string sign(const std::string& key, bool legacy, const std::string& comment = "timestamp:1 file:package") {
    const std::string sig = key + (legacy ? ".legacy" : "") + ".minisig";
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(key + ".sec") + " -m " + q("package") + " -x " +
        q(sig) + " -t '" + comment + "' >/dev/null");
    return read_file(dir_ / sig);
  }

  ms::PublicKey key(const std::string& name) {
    auto key = ms::read_public_key(read_file(dir_ / (name + ".pub")));
    EXPECT_TRUE(key) << key.error();
    return *key;
  }

  host::ErrorText verify(const std::string& message, const std::string& key_name, const std::string& signature_text) {
    auto signature = ms::read_signature(signature_text);
    if (!signature) return signature.error();
    return ms::verify(message, key(key_name), *signature);
  }

  std::string q(const std::string& name) { return "'" + (dir_ / name).string() + "'"; }
  static void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

  TempFolder dir_;
  const std::string package_ = std::string("a package\0with bytes\xff", 22);
};

TEST_F(MinisignVectors, BothSignatureFormsVerify) {
  const std::string prehashed = sign("key", false);
  const std::string legacy = sign("key", true);
  EXPECT_TRUE(ms::read_signature(prehashed)->prehashed);
  EXPECT_FALSE(ms::read_signature(legacy)->prehashed);
  EXPECT_EQ(verify(package_, "key", prehashed), std::nullopt);
  EXPECT_EQ(verify(package_, "key", legacy), std::nullopt);
  EXPECT_EQ(ms::read_signature(prehashed)->trusted_comment, "timestamp:1 file:package");
}

TEST_F(MinisignVectors, AFlippedPackageByteFailsInBothForms) {
  std::string tampered = package_;
  tampered[3] ^= 0x01;
  for (bool legacy : {false, true})
    EXPECT_EQ(verify(tampered, "key", sign("key", legacy)), "签名校验失败，安装包可能已被篡改") << legacy;
  EXPECT_EQ(verify(package_ + "x", "key", sign("key", false)), "签名校验失败，安装包可能已被篡改");
}

TEST_F(MinisignVectors, AnotherKeysSignatureFails) {
  EXPECT_EQ(verify(package_, "key", sign("other", false)), "签名所用的密钥与内置公钥不符");

  // The same signature relabelled with the trusted key's id still fails on the key itself.
  auto relabelled = *ms::read_signature(sign("other", false));
  relabelled.key_id = key("key").key_id;
  EXPECT_EQ(ms::verify(package_, key("key"), relabelled), "签名校验失败，安装包可能已被篡改");
}

TEST_F(MinisignVectors, AnEditedTrustedCommentFails) {
  std::string text = sign("key", false, "timestamp:1 file:package");
  text.replace(text.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_EQ(verify(package_, "key", text), "签名的可信注释校验失败");
}

TEST_F(MinisignVectors, BrokenBase64OrLayoutIsRefused) {
  const std::string good = sign("key", false);
  const auto second_line = good.find('\n') + 1;
  struct Case {
    std::string text;
    std::string error;
  };
  std::string bad_char = good;
  bad_char[second_line + 5] = '*';
  std::string short_line = good;
  short_line.erase(second_line + 4, 4);
  std::string no_trusted = good;
  no_trusted.replace(no_trusted.find("trusted comment: "), 17, "comment: ");
  const std::vector<Case> cases = {
      {bad_char, "签名无效：Base64 编码无效"},
      {short_line, "签名无效：签名长度不对"},
      {no_trusted, "签名文件格式不对"},
      {good.substr(0, good.rfind("trusted comment")), "签名文件格式不对"},
      {"", "签名文件格式不对"},
  };
  for (const auto& c : cases) {
    auto signature = ms::read_signature(c.text);
    ASSERT_FALSE(signature) << c.text;
    EXPECT_EQ(signature.error(), c.error) << c.text;
  }
  EXPECT_EQ(ms::decode_base64("c2ln=").has_value(), false);
  EXPECT_EQ(*ms::decode_base64("c2ln"), "sig");
}

TEST_F(MinisignVectors, PublicKeyFileIsReadFromItsSecondLine) {
  const std::string text = read_file(dir_ / "key.pub");
  auto with_crlf = ms::read_public_key(text.substr(0, text.find('\n')) + "\r\n" + text.substr(text.find('\n') + 1));
  ASSERT_TRUE(with_crlf);
  EXPECT_EQ(with_crlf->key, key("key").key);
  EXPECT_FALSE(ms::read_public_key(text.substr(text.find('\n') + 1)));
  EXPECT_FALSE(ms::read_public_key("untrusted comment: x\nRWQ=\n"));
}

}  // namespace
