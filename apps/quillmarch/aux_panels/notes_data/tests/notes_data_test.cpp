// The notes store on a real folder: which files are notes and their order, the dated free
// names, the rename rules, saving in place (temporary name, permission bits, links, failures),
// reading, and the welcome note.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <quillmarch/notes_data.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace notes_nd = quillmarch::notes_data;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

void set_mtime(const fs::path& p, std::int64_t secs) {
  timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::vector<std::string> names(const std::vector<notes_nd::NoteMeta>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.name);
  return out;
}

// Noon UTC keeps the local date on 7 March 2026 in every time zone a test machine uses.
const auto kMarch7 = std::chrono::sys_days{std::chrono::year{2026} / 3 / 7} + 12h;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(NotesStore, ListsMdFilesOfAnyCaseNewestFirst) {
  testkit::TempDir dir{"qm-notes-list"};
  for (const char* f : {"a.md", "b.MD", "c.markdown", "d.md.tmp", "e.txt", ".md", "f.Md"})
    testkit::write_file(dir / f, "x");
  fs::create_directories(dir / "sub");
  testkit::write_file(dir / "sub" / "deep.md", "x");
  fs::create_directories(dir / "folder.md");  // listed as it stands; opening it fails later
  set_mtime(dir / "a.md", 36000);             // 10:00
  set_mtime(dir / "b.MD", 39600);             // 11:00
  set_mtime(dir / "f.Md", 0);                 // as a time that could not be read
  set_mtime(dir / "folder.md", 1000);
  const auto notes = notes_nd::list_notes(dir.path());
  EXPECT_EQ(names(notes), (std::vector<std::string>{"b", "a", "folder", "f"}));
  EXPECT_EQ(notes[0].path, dir / "b.MD");
  EXPECT_EQ(notes[0].modified, (notes_nd::NoteTime{39600, 0}));

  EXPECT_TRUE(notes_nd::list_notes(dir / "missing").empty());
}

TEST(NotesStore, EqualTimesComparedToTheNanosecond) {
  testkit::TempDir dir{"qm-notes-nanos"};
  testkit::write_file(dir / "early.md", "x");
  testkit::write_file(dir / "late.md", "x");
  timespec early[2] = {{5000, 100}, {5000, 100}};
  timespec late[2] = {{5000, 200}, {5000, 200}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "early.md").c_str(), early, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "late.md").c_str(), late, 0), 0);
  EXPECT_EQ(names(notes_nd::list_notes(dir.path())), (std::vector<std::string>{"late", "early"}));
}

TEST(NotesStore, AStemThatIsNotUtf8KeepsItsRealPath) {
  testkit::TempDir dir{"qm-notes-bytes"};
  const fs::path odd = dir / std::string("n\xff\xfe.md");
  testkit::write_file(odd, "x");
  const auto notes = notes_nd::list_notes(dir.path());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].name, "n\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(notes[0].path, odd);
}

TEST(NotesStore, NewNotesTakeTheFirstFreeDatedName) {
  testkit::TempDir dir{"qm-notes-new"};
  EXPECT_EQ(notes_nd::new_note_base(kMarch7), "2026-03-07-笔记");
  auto first = notes_nd::create_note(dir.path(), kMarch7);
  auto second = notes_nd::create_note(dir.path(), kMarch7);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, dir / "2026-03-07-笔记.md");
  EXPECT_EQ(*second, dir / "2026-03-07-笔记-2.md");
  EXPECT_EQ(testkit::read_file(*first), "# 2026-03-07-笔记\n\n");
  EXPECT_EQ(testkit::read_file(*second), "# 2026-03-07-笔记\n\n");  // never the counter

  // A folder that cannot be written: the save's error.
  auto nowhere = notes_nd::create_note(dir / "missing", kMarch7);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().code, ENOENT);
}

TEST(NotesStore, AllNineHundredNinetyEightNamesTaken) {
  testkit::TempDir dir{"qm-notes-full"};
  testkit::write_file(dir / "2026-03-07-笔记.md", "");
  for (int n = 2; n <= 998; ++n) testkit::write_file(dir / ("2026-03-07-笔记-" + std::to_string(n) + ".md"), "");
  auto r = notes_nd::create_note(dir.path(), kMarch7);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, notes_nd::NoteError::Kind::AlreadyExists);
  EXPECT_EQ(r.error().message, "重名尝试超限");
  EXPECT_FALSE(fs::exists(dir / "2026-03-07-笔记-999.md"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 998);

  // One name freed in the middle is found.
  fs::remove(dir / "2026-03-07-笔记-500.md");
  EXPECT_EQ(notes_nd::create_note(dir.path(), kMarch7), dir / "2026-03-07-笔记-500.md");
}

TEST(NotesStore, RenameRules) {
  testkit::TempDir dir{"qm-notes-rename"};
  const fs::path note = dir / "old.md";
  testkit::write_file(note, "body");
  const std::pair<const char*, const char*> refused[] = {
      {"a/b", "名字含非法字符"},  {"a:b", "名字含非法字符"},  {"what?", "名字含非法字符"},
      {"x\"y", "名字含非法字符"}, {"p|q", "名字含非法字符"},  {"a\\b", "名字含非法字符"},
      {"   ", "名字不能为空"},    {"\u3000", "名字不能为空"}, {"", "名字不能为空"},
  };
  for (const auto& [name, message] : refused) {
    auto r = notes_nd::rename_note(note, name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, message) << name;
    EXPECT_EQ(r.error().kind, notes_nd::NoteError::Kind::InvalidInput);
  }
  EXPECT_EQ(testkit::read_file(note), "body");

  // Its own name: the path back, nothing touched.
  set_mtime(note, 1234);
  EXPECT_EQ(notes_nd::rename_note(note, " old "), note);
  EXPECT_EQ(notes_nd::list_notes(dir.path()).front().modified.secs, 1234);

  auto renamed = notes_nd::rename_note(note, "  周报 v1.md ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(*renamed, dir / "周报 v1.md.md");
  EXPECT_FALSE(fs::exists(note));
  EXPECT_EQ(testkit::read_file(*renamed), "body");
}

TEST(NotesStore, RenameNeverReplacesAnotherEntry) {
  testkit::TempDir dir{"qm-notes-clash"};
  testkit::write_file(dir / "a.md", "A");
  testkit::write_file(dir / "b.md", "B");
  fs::create_symlink(dir / "gone", dir / "dangling.md");
  for (const char* name : {"b", "dangling"}) {
    auto r = notes_nd::rename_note(dir / "a.md", name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, "同名笔记已存在");
  }
  EXPECT_EQ(testkit::read_file(dir / "a.md"), "A");
  EXPECT_EQ(testkit::read_file(dir / "b.md"), "B");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.md"));

  // A note that has gone: the system's error, nothing created.
  auto r = notes_nd::rename_note(dir / "vanished.md", "c");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ENOENT);
  EXPECT_FALSE(fs::exists(dir / "c.md"));
}

TEST(NotesStore, SaveGoesThroughTheFixedTemporaryNameBesideTheFile) {
  testkit::TempDir dir{"qm-notes-save"};
  testkit::write_file(dir / "log.txt", "old");
  // A link planted under the temporary name is removed, never written through.
  testkit::write_file(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "log.md.tmp");
  ASSERT_TRUE(notes_nd::save_note(dir / "log.txt", "new text"));
  EXPECT_EQ(testkit::read_file(dir / "log.txt"), "new text");
  EXPECT_EQ(testkit::read_file(dir / "victim"), "keep");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "log.md.tmp")));
  EXPECT_FALSE(fs::exists(dir / "log.md"));

  // A new file is made.
  ASSERT_TRUE(notes_nd::save_note(dir / "x.markdown", "m"));
  EXPECT_EQ(testkit::read_file(dir / "x.markdown"), "m");
  EXPECT_FALSE(fs::exists(dir / "x.md.tmp"));
}

TEST(NotesStore, SaveKeepsPermissionBitsAndWritesThroughLinks) {
  testkit::TempDir dir{"qm-notes-keep"};
  const mode_t old_mask = ::umask(022);
  for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0666}, mode_t{0444}}) {
    const fs::path p = dir / ("m" + std::to_string(mode) + ".md");
    testkit::write_file(p, "a");
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    ASSERT_TRUE(notes_nd::save_note(p, "b"));
    EXPECT_EQ(mode_of(p), mode) << std::oct << mode;
    EXPECT_EQ(testkit::read_file(p), "b");
  }
  ::umask(old_mask);

  // The link stays a link; the file it names gets the text, beside itself.
  fs::create_directories(dir / "real");
  testkit::write_file(dir / "real" / "target.txt", "before");
  fs::create_symlink(dir / "real" / "target.txt", dir / "linked.md");
  ASSERT_TRUE(notes_nd::save_note(dir / "linked.md", "after"));
  EXPECT_TRUE(fs::is_symlink(dir / "linked.md"));
  EXPECT_EQ(testkit::read_file(dir / "real" / "target.txt"), "after");
  EXPECT_FALSE(fs::exists(dir / "linked.md.tmp"));
  EXPECT_FALSE(fs::exists(dir / "real" / "target.md.tmp"));
}

TEST(NotesStore, AFailedSaveLeavesTheFileAsItWas) {
  testkit::TempDir dir{"qm-notes-fail"};
  testkit::write_file(dir / "n.md", "kept");
  // A folder under the temporary name cannot be replaced, not even by root.
  fs::create_directories(dir / "n.md.tmp" / "inside");
  auto r = notes_nd::save_note(dir / "n.md", "lost");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, notes_nd::NoteError::Kind::Os);
  EXPECT_EQ(r.error().code, EEXIST);
  EXPECT_EQ(r.error().message, std::system_category().message(EEXIST));
  EXPECT_EQ(testkit::read_file(dir / "n.md"), "kept");
}

// A note the reader would refuse to open is never written: the editor keeps its text (the
// panel shows the refusal) and the file stays as it was.
TEST(NotesStore, ASavePastTheReadersBoundIsRefused) {
  testkit::TempDir dir{"qm-notes-bound"};
  testkit::write_file(dir / "n.md", "kept");
  auto refused = notes_nd::save_note(dir / "n.md", std::string(notes_nd::kMaxNoteBytes + 1, 'n'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, notes_nd::NoteError::Kind::TooLarge);
  EXPECT_EQ(refused.error().message, "笔记大于 16 MiB，未保存");
  EXPECT_EQ(testkit::read_file(dir / "n.md"), "kept");
  EXPECT_FALSE(fs::exists(dir / "n.md.tmp"));
  ASSERT_TRUE(notes_nd::save_note(dir / "n.md", std::string(notes_nd::kMaxNoteBytes, 'n')));
  EXPECT_EQ(notes_nd::read_note(dir / "n.md")->size(), notes_nd::kMaxNoteBytes);
}

TEST(NotesStore, ReadingTextFiles) {
  testkit::TempDir dir{"qm-notes-read"};
  testkit::write_file(dir / "ok.md", "# 标题\n");
  EXPECT_EQ(notes_nd::read_note(dir / "ok.md"), "# 标题\n");
  testkit::write_file(dir / "bad.txt", "a\xff");
  auto bad = notes_nd::read_note(dir / "bad.txt");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "stream did not contain valid UTF-8");
  EXPECT_EQ(notes_nd::read_note(dir / "none.md").error().code, ENOENT);
  fs::create_directories(dir / "d.md");
  EXPECT_EQ(notes_nd::read_note(dir / "d.md").error().code, EISDIR);

  // Sparse files: exactly the limit is read, one byte more is refused.
  for (std::size_t size : {notes_nd::kMaxNoteBytes, notes_nd::kMaxNoteBytes + 1}) {
    const fs::path p = dir / ("big" + std::to_string(size) + ".md");
    testkit::write_file(p, "");
    fs::resize_file(p, size);
    auto r = notes_nd::read_note(p);
    if (size == notes_nd::kMaxNoteBytes) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->size(), size);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, notes_nd::NoteError::Kind::TooLarge);
      EXPECT_EQ(r.error().message, "文件大于 16 MiB，未打开");
    }
  }

  // A pipe or a device under a note's name is refused at once: no wait, no endless read.
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.md");
  for (const char* name : {"pipe.md", "zero.md"}) {
    auto r = notes_nd::read_note(dir / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, notes_nd::NoteError::Kind::InvalidInput);
    EXPECT_EQ(r.error().message, "不是普通文件");
  }
}

TEST(NotesStore, WelcomeNoteOnlyInAFolderWithoutNotes) {
  testkit::TempDir dir{"qm-notes-welcome"};
  testkit::write_file(dir / "other.txt", "x");
  EXPECT_TRUE(notes_nd::list_notes(dir.path()).empty());
  notes_nd::seed_welcome(dir.path());
  EXPECT_EQ(names(notes_nd::list_notes(dir.path())), std::vector<std::string>{"欢迎使用交易笔记"});
  const std::string text = testkit::read_file(dir / notes_nd::kWelcomeFile);
  EXPECT_EQ(text, notes_nd::welcome_text());
  EXPECT_TRUE(text.starts_with("# 欢迎使用交易笔记\n\n"));
  EXPECT_TRUE(text.ends_with("```\n"));
  EXPECT_NE(text.find("```mermaid\ngraph TD\n"), std::string::npos);

  // With a note there, an edited welcome note is left alone.
  testkit::write_file(dir / notes_nd::kWelcomeFile, "mine");
  notes_nd::seed_welcome(dir.path());
  EXPECT_EQ(testkit::read_file(dir / notes_nd::kWelcomeFile), "mine");
  notes_nd::seed_welcome(dir / "missing");  // ignored
}

}  // namespace
