/*
 * Checks which request paths serve_local answers from a folder and which it refuses. Each test
 * gets its own temporary tree from the fixture: a served "site" folder with a secret file one
 * level above it. Tests add links or a pipe to that tree, then compare status, body and headers of
 * the response.
 */
#include <filesystem>
#include <fstream>

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ui_webviews_zudiz/local_scheme.hpp>

namespace ui_webviews_zudiz {
namespace {

namespace fs = std::filesystem;

// A served folder (and a secret file beside it) in a fresh temporary directory.
class LocalScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's inside the string itself, so the path is copied to base_ only after
    // the call.
    std::string tmpl = (fs::temp_directory_path() / "zudiz-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    root_ = base_ / "site";
    // The dot in "v1.2" belongs to a folder, so README below it must still count as having no
    // extension.
    fs::create_directories(root_ / "assets" / "v1.2");
    fs::create_directories(root_ / "sub dir");
    write(root_ / "index.html", "<h1>home</h1>");
    write(root_ / "assets" / "app.js", "let x = 1;");
    // Two separate files on a case-sensitive file system; only the lower-case extension is
    // expected to give a font type.
    write(root_ / "assets" / "font.TTF", "ttf");
    write(root_ / "assets" / "font.ttf", "ttf");
    write(root_ / "assets" / "v1.2" / "README", "readme");
    write(root_ / "sub dir" / "a b.css", "b{}");
    write(root_ / "noext", "x");
    write(base_ / "secret.txt", "secret");
  }
  // remove_all deletes links without following them, so a link back to base_ does no harm here.
  void TearDown() override { fs::remove_all(base_); }

  static void write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

  Response get(std::string_view path) { return serve_local(root_, path); }

  fs::path base_;
  fs::path root_;
};

TEST_F(LocalScheme, ServesFilesWithTheirTypes) {
  struct Case {
    std::string_view path;
    const char* body;
    const char* type;
  };
  const Case cases[] = {
      {"/", "<h1>home</h1>", "text/html; charset=utf-8"},
      {"", "<h1>home</h1>", "text/html; charset=utf-8"},
      {"//", "<h1>home</h1>", "text/html; charset=utf-8"},
      {"/index.html", "<h1>home</h1>", "text/html; charset=utf-8"},
      {"//assets/app.js", "let x = 1;", "text/javascript; charset=utf-8"},
      {"/assets/font.ttf", "ttf", "font/ttf"},
      {"/assets/font.TTF", "ttf", "application/octet-stream"},
      {"/assets/v1.2/README", "readme", "application/octet-stream"},
      {"/sub dir/a b.css", "b{}", "text/css; charset=utf-8"},
      {"/noext", "x", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    const auto r = get(c.path);
    ASSERT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", c.type})) << c.path;
    EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "*"}));
  }
}

TEST_F(LocalScheme, RefusesPathsOutsideOrMalformed) {
  fs::create_symlink(base_ / "secret.txt", root_ / "leak.txt");
  fs::create_directory_symlink(base_, root_ / "up");
  fs::create_symlink(root_ / "index.html", root_ / "alias.html");
  ::mkfifo((root_ / "pipe").c_str(), 0600);
  // Percent signs are taken literally: "/sub%20dir/a%20b.css" is refused although "/sub dir/a
  // b.css" is served. "/assets/../index.html" is refused even though it would end inside the
  // folder. The explicit length 16 (11 + 1 + 4) keeps the bytes after the NUL, which a plain
  // literal would drop.
  const std::string_view cases[] = {
      "/assets/",
      "/assets//app.js",
      "/assets",
      "/../secret.txt",
      "/assets/../index.html",
      "/./index.html",
      "/assets/.",
      "/missing.html",
      "/%2e%2e/secret.txt",
      "/sub%20dir/a%20b.css",
      "/leak.txt",
      "/up/secret.txt",
      std::string_view("/index.html\0.png", 16),
      "/pipe",
  };
  for (const auto path : cases) {
    const auto r = get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "not found");
    EXPECT_TRUE(r.headers.empty());
  }
  // A link that stays inside the folder is an ordinary file of it.
  EXPECT_EQ(get("/alias.html").status, 200);
}

// Comparing a file's resolved path with the unresolved link would wrongly refuse app.js here.
TEST_F(LocalScheme, ServedFolderMayItselfBeALink) {
  fs::create_directory_symlink(root_, base_ / "link-to-site");
  const auto r = serve_local(base_ / "link-to-site", "/assets/app.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(serve_local(base_ / "no-such-folder", "/index.html").status, 404);
}

}  // namespace
}  // namespace ui_webviews_zudiz
