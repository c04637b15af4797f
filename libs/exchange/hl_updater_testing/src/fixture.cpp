/*
 * Produces material for update tests: signatures, ZIP archives and installed bundles. A SigningKey
 * makes its pair on construction and signs through OpenSSL; for an artifact it hashes with the
 * engine's own sha256_hex and signs the raw digest bytes. Archives are written by libarchive into
 * a string. The archive and on-disk forms of a bundle are built by separate functions that share
 * bundle_json and the recorder script, so a change to the layout has to be made in both.
 */
#include <fstream>
#include <stdexcept>

#include <sys/stat.h>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <hl_updater/update.hpp>
#include <hl_updater_testing/fixture.hpp>
#include <json_io/write.hpp>

namespace hl_updater_testing {

namespace {
// Writes the high four bits first, in lower case: 0x3c gives 3, then 12, which is "3c".
std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}
std::string unhex(std::string_view s) {
  std::string out;
  // Two digits make one byte, so the 64 digits of a SHA-256 become 32 bytes. The bound i + 1 keeps
  // each pair inside the text and leaves out a lone last digit.
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16));
  return out;
}

// The list is built in a .tmp file and then renamed, so a test waiting for the final name does not
// see half of it. The ": >" line empties the .tmp file first, so a run without arguments still
// leaves an empty record.
constexpr std::string_view kRecorder =
    "#!/bin/sh\n"
    "# Records its arguments, one a line, in the file named by QM_RECORD_ARGS.\n"
    "[ -n \"$QM_RECORD_ARGS\" ] || exit 0\n"
    ": > \"$QM_RECORD_ARGS.tmp\"\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$QM_RECORD_ARGS.tmp\"; done\n"
    "mv \"$QM_RECORD_ARGS.tmp\" \"$QM_RECORD_ARGS\"\n";
}  // namespace

// Defined here so that the header needs no OpenSSL types. EVP_PKEY_free accepts null, which pkey
// is until key generation succeeds.
struct SigningKey::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

SigningKey::SigningKey() : key_(std::make_unique<Key>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key_->pkey) != 1)
    throw std::runtime_error("Ed25519 key generation failed");
  EVP_PKEY_CTX_free(ctx);
  unsigned char pub[32];
  // len goes in as the room available and comes back as the bytes written; 32 bytes give 64
  // digits.
  std::size_t len = sizeof pub;
  EVP_PKEY_get_raw_public_key(key_->pkey, pub, &len);
  public_hex_ = hex(pub, len);
}

// Defaulted here and not in the header because unique_ptr needs the complete Key type to delete
// it.
SigningKey::~SigningKey() = default;

std::string SigningKey::sign(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  // The digest argument is null because Ed25519 does its own hashing; it also has to sign the
  // message in one EVP_DigestSign call, not in pieces.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey);
  EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(ctx);
  return hex(sig, len);
}

std::string SigningKey::sign_artifact(std::string_view artifact) const {
  // sha256_hex returns text, so it is turned back into bytes first; signing the 64 digits would be
  // a signature over a different message.
  return sign(unhex(hl_updater::sha256_hex(artifact)));
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // Without this, libarchive would pad the last block, and the string would end in bytes that are
  // not part of the archive.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* p, const void* buf, std::size_t n) -> la_ssize_t {
        // Returning n tells libarchive that the whole buffer was taken.
        static_cast<std::string*>(p)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& z : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, z.path.c_str());
    archive_entry_set_perm(e, z.mode);
    switch (z.type) {
      case ZipEntry::Type::File:
        archive_entry_set_filetype(e, AE_IFREG);
        // The size has to be known before the header is written, since libarchive accepts only
        // that much data for the entry.
        archive_entry_set_size(e, static_cast<la_int64_t>(z.data.size()));
        break;
      case ZipEntry::Type::Dir: archive_entry_set_filetype(e, AE_IFDIR); break;
      case ZipEntry::Type::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, z.data.c_str());
        break;
    }
    archive_write_header(a, e);
    if (z.type == ZipEntry::Type::File && !z.data.empty()) archive_write_data(a, z.data.data(), z.data.size());
    archive_entry_free(e);
  }
  // Closing writes the ZIP's central directory through the callback, so it must come before out is
  // returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string bundle_json(std::string_view version, std::string_view platform) {
  std::string out;
  json_io::Writer w(out);
  w.begin_object();
  w.key("app");
  w.string("quillmarch");
  w.key("version");
  w.string(version);
  w.key("platform");
  w.string(platform);
  w.end_object();
  return out;
}

std::vector<ZipEntry> bundle_entries(std::string_view top, std::string_view version, std::string_view platform) {
  const std::string t(top);
  // Directories come before their contents. share/ has no entry of its own, so an extractor has to
  // create that parent itself.
  return {
      {t + "/", ZipEntry::Type::Dir, {}, 0755},
      {t + "/bin/", ZipEntry::Type::Dir, {}, 0755},
      {t + "/bin/quillmarch", ZipEntry::Type::File, std::string(kRecorder), 0755},
      {t + "/share/quillmarch/", ZipEntry::Type::Dir, {}, 0755},
      {t + "/share/quillmarch/VERSION", ZipEntry::Type::File, std::string(version), 0644},
      {t + "/bundle.json", ZipEntry::Type::File, bundle_json(version, platform), 0644},
  };
}

std::filesystem::path install_bundle(const std::filesystem::path& root, std::string_view version,
                                     std::string_view platform) {
  std::filesystem::create_directories(root / "bin");
  std::filesystem::create_directories(root / "share" / "quillmarch");
  // The stream is a temporary, so the file is flushed and closed by the end of the statement. It
  // does not create directories, hence the two calls above.
  auto write = [](const std::filesystem::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  };
  write(root / "bundle.json", bundle_json(version, platform));
  write(root / "share" / "quillmarch" / "VERSION", version);
  // A file made by ofstream has no execute permission, so the mode is set afterwards.
  write(root / "bin" / "quillmarch", kRecorder);
  ::chmod((root / "bin" / "quillmarch").c_str(), 0755);
  return root / "bin" / "quillmarch";
}

}  // namespace hl_updater_testing
