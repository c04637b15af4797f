// Version order, manifest reading, artifact checks and the staged files.
#include <filesystem>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <hl_updater/update.hpp>
#include <hl_updater_testing/fixture.hpp>
#include <testkit/temp_dir.hpp>

namespace {

using hl_updater::UpdateError;
using ErrorKind = hl_updater::UpdateError::Kind;

// The order is strict, so equal versions are not newer, and a text that does not read as a version
// on either side gives false. Build parts after "+" take part in the order, which differs from
// semantic versioning, where they carry no precedence.
TEST(HlUpdaterVersion, OrderTable) {
  struct Case {
    const char* current;
    const char* candidate;
    bool newer;
  };
  // Several pairs appear in both directions, so a comparison that answers true for every differing
  // pair fails. Rows such as 0.9.0 to 0.10.0 catch a comparison as text, where "10" would sort
  // before "9".
  const Case cases[] = {
      {"0.2.1", "0.2.2", true},
      {"0.2.1", "0.2.1", false},
      {"0.2.1", "0.2.1-beta", false},
      {"0.2.1", "v0.2.2", false},
      {"v0.2.1", "0.2.2", false},
      {"0.2.1", " 0.2.2", false},
      {"0.2.1", "0.2.1+b", true},
      {"0.2.1+b", "0.2.1", false},
      {"0.2.1-beta", "0.2.1", true},
      {"0.2.1-alpha", "0.2.1-beta", true},
      {"0.2.1-alpha.2", "0.2.1-alpha.10", true},     // numeric identifiers by value
      {"0.2.1-alpha.10", "0.2.1-alpha.beta", true},  // numeric before alphanumeric
      {"0.2.1-alpha", "0.2.1-alpha.1", true},        // shorter list first
      {"0.9.0", "0.10.0", true},
      {"1.0.0", "0.99.99", false},
      {"0.2.1", "0.02.2", false},  // leading zero does not read
      {"0.2.1", "0.2", false},
      {"0.2.1+9", "0.2.1+10", true},
      {"0.2.1+10", "0.2.1+010", true},  // equal value: more digits later
      {"0.2.1+010", "0.2.1+10", false},
      {"0.2.1+9", "0.2.1+a", true},  // digits before other identifiers
      {"0.2.1+b", "0.2.1+b.1", true},
      {"0.2.1+b.1", "0.2.1+b.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hl_updater::is_newer(c.current, c.candidate), c.newer) << c.current << " -> " << c.candidate;
}

TEST(HlUpdaterManifest, ReadsAndRefuses) {
  const std::string art = R"({"url":"https://h/a.zip","sha256":"ab","sig":"cd","size":12})";
  // "z" is written before "linux-x86_64", yet the latter is expected at begin(): platforms are
  // ordered by key, not by their place in the text. The unknown key "extra" is passed over, and
  // the absent notes read as an empty string.
  auto m = hl_updater::parse_manifest(R"({"version":"0.3.0","channel":"stable","extra":1,"platforms":{"z":)" + art +
                                      R"(,"linux-x86_64":)" + art + "}}");
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->notes, "");
  EXPECT_EQ(m->platforms.begin()->first, "linux-x86_64");
  EXPECT_EQ(m->platforms.at("z").size, 12u);

  // After the missing channel come an artifact without size, a negative size, a fractional size, a
  // version that is a number and text that is not JSON. An error inside one platform refuses the
  // whole manifest.
  const char* bad[] = {
      R"({"version":"0.3.0","platforms":{}})",  // no channel
      R"({"version":"0.3.0","channel":"s","platforms":{"k":{"url":"u","sha256":"a","sig":"b"}}})",
      R"({"version":"0.3.0","channel":"s","platforms":{"k":{"url":"u","sha256":"a","sig":"b","size":-1}}})",
      R"({"version":"0.3.0","channel":"s","platforms":{"k":{"url":"u","sha256":"a","sig":"b","size":1.5}}})",
      R"({"version":3,"channel":"s","platforms":{}})",
      "not json",
  };
  for (const char* text : bad) {
    auto r = hl_updater::parse_manifest(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, ErrorKind::ManifestParse);
    EXPECT_TRUE(r.error().display().starts_with("清单解析失败: ")) << r.error().display();
  }
}

TEST(HlUpdaterVerify, OrderAndTexts) {
  hl_updater_testing::SigningKey key, other;
  const std::string art = "artifact bytes";
  const std::string digest = hl_updater::sha256_hex(art);
  std::string upper = digest;
  // The cast to unsigned char comes first because std::toupper is undefined for negative values
  // other than EOF, which a plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string good_sig = key.sign_artifact(art);

  struct Case {
    const char* name;
    std::string expected;
    std::string sig;
    std::string key;
    std::optional<std::string> display;  // nothing: passes
  };
  // Digest, signature and key may carry surrounding white space, and the digest may be in upper
  // case. The mismatch text shows the expected digest lower-cased but untrimmed, so "ABC \n"
  // appears as "abc \n". Each signature or key problem gives the same text, whatever its cause:
  // 127 digits where 64 bytes need 128, a key of the right length with wrong digits, an empty key,
  // another signer, or a signature over the artifact's bytes and not its digest.
  const std::vector<Case> cases = {
      {"valid", digest, good_sig, key.public_hex(), std::nullopt},
      {"upper-case digest with line feed", upper + "\n", "  " + good_sig + "\n", " " + key.public_hex(), std::nullopt},
      {"digest mismatch keeps white space, lower-cased", "ABC \n", good_sig, key.public_hex(),
       "工件 sha256 不符（期望 abc \n，实际 " + digest + "）"},
      {"signature of 127 digits", digest, good_sig.substr(1), key.public_hex(), "Ed25519 签名校验失败"},
      {"key not hexadecimal", digest, good_sig, std::string(64, 'x'), "Ed25519 签名校验失败"},
      {"signed over the artifact, not its digest", digest, key.sign(art), key.public_hex(), "Ed25519 签名校验失败"},
      {"signed by another key", digest, other.sign_artifact(art), key.public_hex(), "Ed25519 签名校验失败"},
      {"no key", digest, good_sig, "", "Ed25519 签名校验失败"},
  };
  for (const auto& c : cases) {
    auto r = hl_updater::verify_artifact(art, c.expected, c.sig, c.key);
    if (!c.display) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().display();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().display(), *c.display) << c.name;
    }
  }
}

TEST(HlUpdaterVerify, SizeLimitComesFirst) {
  // Digest, signature and key are all unusable here, so the error that comes back tells which
  // check ran first.
  std::string big(hl_updater::kMaxArtifactBytes + 1, 'z');
  auto r = hl_updater::verify_artifact(big, "no digest", "no sig", "no key");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "工件超过体积上限");
  big.pop_back();  // exactly the limit passes the size test and reaches the digest check
  r = hl_updater::verify_artifact(big, "no digest", "no sig", "no key");
  ASSERT_FALSE(r);
  // The signature and key are still bad, so this kind also shows that the digest is checked before
  // the signature.
  EXPECT_EQ(r.error().kind, ErrorKind::Sha256Mismatch);
}

TEST(HlUpdaterStage, WritesReadsAndClears) {
  testkit::TempDir tmp;
  // Neither "cfg" nor "updates" exists yet, so stage has to create the parent as well.
  const auto dir = tmp / "cfg" / "updates";
  auto s = hl_updater::stage(dir, "0.3.0", " SIG\n", "zipbytes");
  ASSERT_TRUE(s) << s.error().display();
  const std::string digest = hl_updater::sha256_hex("zipbytes");
  EXPECT_EQ(testkit::read_file(dir / "staged.zip"), "zipbytes");
  // The record is compared byte for byte, including its two-space indent and the lack of a final
  // line feed. The signature is stored trimmed, and the digest is worked out by stage, which is
  // given only the archive bytes.
  EXPECT_EQ(testkit::read_file(dir / "staged.json"),
            "{\n  \"version\": \"0.3.0\",\n  \"sha256\": \"" + digest + "\",\n  \"sig\": \"SIG\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The directory must have exactly the owner's three bits. For the archive below, the mask 0077
  // looks only at group and others, which must have no access; the owner's bits are left open.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "staged.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);

  auto back = hl_updater::read_staged(dir);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->version, "0.3.0");
  EXPECT_EQ(back->sha256, digest);
  EXPECT_EQ(back->sig, "SIG");

  // With the archive gone, the remaining staged.json alone does not count as a staged update.
  std::filesystem::remove(dir / "staged.zip");
  EXPECT_FALSE(hl_updater::read_staged(dir));
  // Staging again also has to cope with the staged.json left from the first round.
  ASSERT_TRUE(hl_updater::stage(dir, "0.3.0", "SIG", "zipbytes"));
  hl_updater::clear_staged(dir);
  EXPECT_FALSE(std::filesystem::exists(dir / "staged.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "staged.zip"));
  hl_updater::clear_staged(dir);  // absent files are passed over
}

TEST(HlUpdaterStage, RefusesAPlantedStagingDirectory) {
  testkit::TempDir tmp;
  std::filesystem::create_directories(tmp / "elsewhere");
  std::filesystem::create_directory_symlink(tmp / "elsewhere", tmp / "updates");
  auto s = hl_updater::stage(tmp / "updates", "0.3.0", "SIG", "zip");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::Io);
  // The refusal has to come before any write: following the link would have put the staged files
  // in this directory.
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "elsewhere"));

  // An ordinary file in place of the directory is refused too.
  testkit::write_file(tmp / "file", "x");
  EXPECT_FALSE(hl_updater::stage(tmp / "file", "0.3.0", "SIG", "zip"));

  // A staged.json planted as a link is not read.
  std::filesystem::create_directories(tmp / "u2");
  // The link's target holds all three fields and a staged.zip lies beside the link, so neither a
  // missing field nor a missing file accounts for the refusal.
  testkit::write_file(tmp / "real.json", R"({"version":"9.0.0","sha256":"a","sig":"b"})");
  std::filesystem::create_symlink(tmp / "real.json", tmp / "u2" / "staged.json");
  testkit::write_file(tmp / "u2" / "staged.zip", "z");
  EXPECT_FALSE(hl_updater::read_staged(tmp / "u2"));
}

TEST(HlUpdaterStage, ConcurrentStagingLeavesAMatchingPair) {
  testkit::TempDir tmp;
  const auto dir = tmp / "updates";
  std::vector<std::thread> threads;
  // i is captured by value because the loop changes it while the threads run; dir is shared by
  // reference and outlives them through the joins below.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      // Each thread stages its own content, 1000 to 1003 bytes of a different letter, so a record
      // from one call beside an archive from another would show as a digest mismatch. Which thread
      // finishes last is open, so the test checks only that the final two files belong together.
      for (int k = 0; k < 10; ++k)
        (void)hl_updater::stage(dir, "0.3." + std::to_string(i), "S", std::string(1000 + i, 'a' + i));
    });
  for (auto& t : threads) t.join();
  auto s = hl_updater::read_staged(dir);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sha256, hl_updater::sha256_hex(testkit::read_file(dir / "staged.zip")));
}

}  // namespace
