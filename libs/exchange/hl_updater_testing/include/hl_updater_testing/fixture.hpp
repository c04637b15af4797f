#pragma once
// Helpers for tests and benchmarks of the update engine.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hl_updater_testing {

// A fresh Ed25519 key pair.
class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  const std::string& public_hex() const { return public_hex_; }
  // Hexadecimal signature over `message` as given (tests sign the digest or, to show the
  // fault, the artifact itself).
  std::string sign(std::string_view message) const;
  // The signature of an artifact as published: over the 32 bytes of its SHA-256 digest.
  std::string sign_artifact(std::string_view artifact) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  std::string public_hex_;
};

struct ZipEntry {
  enum class Type { File, Dir, Symlink };
  std::string path;
  Type type = Type::File;
  std::string data;  // file content, or the link target
  unsigned mode = 0644;
};

// A ZIP archive of the entries, in memory.
std::string make_zip(const std::vector<ZipEntry>& entries);

// bundle.json text for this application.
std::string bundle_json(std::string_view version, std::string_view platform);

// The entries of a bundle folder `top`: bin/quillmarch (a shell script that records its
// arguments in the file named by QM_RECORD_ARGS), share/quillmarch/ and bundle.json.
std::vector<ZipEntry> bundle_entries(std::string_view top, std::string_view version, std::string_view platform);

// The same bundle written to `root` on disk; returns root/bin/quillmarch.
std::filesystem::path install_bundle(const std::filesystem::path& root, std::string_view version,
                                     std::string_view platform);

}  // namespace hl_updater_testing
