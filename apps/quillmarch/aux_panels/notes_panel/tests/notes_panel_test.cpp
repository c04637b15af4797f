// The notes panel's model over a real notes folder and a fake host: start-up, the editor's text
// and line ends, saving, renaming, the two-click delete, new notes, dropped files and drags, and
// that every operation ends with the repaint of the state it left.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <quillmarch/i18n.hpp>
#include <quillmarch/notes_panel.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace nmodel_np = quillmarch::notes_panel;
namespace nmodel_nd = quillmarch::notes_data;
namespace nmodel_fs = std::filesystem;

// What a repaint saw.
struct NotesModelPaint {
  // The fields are copies taken during the repaint, so later changes to the model do not alter
  // what was recorded.
  std::string status;
  std::optional<nmodel_fs::path> current;
  bool editing = false;
  std::uint64_t content_revision = 0;
};

class NotesModelFakeHost final : public nmodel_np::NotesHost {
 public:
  // Must point at a model before that model's first operation, because repaint() reads through it
  // without a check.
  const nmodel_np::NotesModel* model = nullptr;
  std::vector<NotesModelPaint> paints;
  // Noon UTC: the date is 2026-03-07 in any time zone less than twelve hours away from UTC, and
  // the new note's name below counts on that date.
  std::chrono::system_clock::time_point clock =
      std::chrono::sys_days{std::chrono::year{2026} / 3 / 7} + std::chrono::hours{12};

  void repaint() override {
    paints.push_back({model->status_line(), model->current(), model->editing(), model->content_revision()});
  }
  std::chrono::system_clock::time_point now() override { return clock; }
};

// Sets access and modification time to `secs` after the epoch, so the order of the notes does not
// hang on how quickly the test wrote them. A failed ASSERT leaves only this helper, not the
// calling test.
void notes_model_touch(const nmodel_fs::path& p, std::int64_t secs) {
  timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class NotesModelTest : public ::testing::Test {
 protected:
  // Declared before `dir`, whose initializer uses it. The fixture's members also outlive the
  // models, which the test bodies own, as the model's reference to the host requires.
  testkit::TempDir tmp{"qm-notes-model"};
  nmodel_fs::path dir = tmp / "notes";
  NotesModelFakeHost host;

  void SetUp() override {
    // The status and title checks compare against Chinese text, part of which comes from t().
    quillmarch::set_locale("zh-CN");
    nmodel_fs::create_directories(dir);
  }

  // Sets host.model between construction and start(), since start() already repaints. A second
  // call turns the host to the newer model, and repaints asked for by the older one then record
  // the newer one's state.
  std::unique_ptr<nmodel_np::NotesModel> started(std::optional<nmodel_fs::path> folder = std::nullopt) {
    auto m = std::make_unique<nmodel_np::NotesModel>(host, folder ? *folder : dir);
    host.model = m.get();
    m->start();
    return m;
  }
  // The operation asked for a repaint, and the last one saw the state it left.
  void expect_painted_last(const nmodel_np::NotesModel& m, std::size_t paints_before) {
    // `paints_before` is the count taken before the operation. The ASSERT also stops an empty list
    // from reaching back(). Only the last paint is compared, because new_note() repaints more than
    // once.
    ASSERT_GT(host.paints.size(), paints_before);
    const NotesModelPaint& last = host.paints.back();
    EXPECT_EQ(last.status, m.status_line());
    EXPECT_EQ(last.current, m.current());
    EXPECT_EQ(last.editing, m.editing());
    EXPECT_EQ(last.content_revision, m.content_revision());
  }
};

TEST_F(NotesModelTest, StartOpensTheNewestAndAnUnreadableFolderOpensNothing) {
  testkit::write_file(dir / "old.md", "old");
  testkit::write_file(dir / "new.md", "new");
  notes_model_touch(dir / "old.md", 1000);
  notes_model_touch(dir / "new.md", 2000);
  // Never started, so it asks for no repaint while host.model is still null.
  nmodel_np::NotesModel idle(host, dir);
  EXPECT_TRUE(idle.notes().empty());  // nothing is read before start
  auto m = started();
  EXPECT_EQ(m->current(), dir / "new.md");
  EXPECT_EQ(m->content(), "new");
  EXPECT_EQ(m->notes().size(), 2u);
  EXPECT_FALSE(m->editor());
  EXPECT_EQ(m->editor_text(), "");
  expect_painted_last(*m, 0);

  // A regular file where the folder should be: no welcome note can be seeded, no note listed.
  testkit::write_file(tmp / "plain", "x");
  // The first model's paints are dropped, so the count below covers only the second model's start.
  host.paints.clear();
  auto none = started(tmp / "plain");
  EXPECT_FALSE(none->current());
  EXPECT_TRUE(none->notes().empty());
  EXPECT_EQ(none->content(), "");
  EXPECT_EQ(none->title_text(), "未打开笔记");
  // With no note to open, start() repaints by itself, exactly once.
  EXPECT_EQ(host.paints.size(), 1u);

  // Opening the open note again reads it again, and the view is told so.
  const std::uint64_t revision = m->content_revision();
  testkit::write_file(dir / "new.md", "changed elsewhere");
  // host.model is the second model by now, so this repaint records that one; the checks read `m`
  // directly.
  m->open_path(dir / "new.md", false);
  EXPECT_EQ(m->content(), "changed elsewhere");
  EXPECT_GT(m->content_revision(), revision);
}

TEST_F(NotesModelTest, TheEditorKeepsLineFeedsAndTheTextGoesBackWithItsOwnLineEnds) {
  struct Case {
    std::string file;
    std::string in_editor;  // what the editor is filled with
    std::string typed;      // the editor's whole text after typing
    std::string saved;
  };
  // A row follows one file through open, edit, typing and save. "\r\nx\n" shows why the whole text
  // is scanned: its first line ends in CR LF, but the second line feed has x before it, so the
  // text counts as mixed and its CR stays in the editor.
  const Case cases[] = {
      {"a\r\nb\r\n", "a\nb\n", "a\nb\nc", "a\r\nb\r\nc"},
      {"\r\n", "\n", "\n\n", "\r\n\r\n"},
      {"a\nb\r\n", "a\nb\r\n", "a\nb\r\nc\n", "a\nb\r\nc\n"},  // mixed: left as it is
      {"\r\nx\n", "\r\nx\n", "\r\nx\ny", "\r\nx\ny"},
      {"one line", "one line", "one line!", "one line!"},
      {"", "", "new", "new"},
  };
  auto m = started();
  for (const Case& c : cases) {
    const nmodel_fs::path file = dir / "le.md";
    // The rounds share one file name, so each must be opened again; until then the model still
    // shows the text saved in the round before.
    testkit::write_file(file, c.file);
    m->open_path(file, false);
    // The editor does not exist in the first round, so counting starts at 0 and enter_edit() makes
    // it 1.
    const std::uint64_t revision = m->editor() ? m->editor()->revision : 0;
    m->enter_edit();
    ASSERT_TRUE(m->editor());
    EXPECT_GT(m->editor()->revision, revision);
    EXPECT_EQ(m->editor()->text, c.in_editor) << c.file;
    // Filling the editor and reading it back gives the file's exact bytes, so entering edit mode
    // alone leaves nothing to save.
    EXPECT_EQ(m->editor_text(), c.file);
    EXPECT_FALSE(m->has_unsaved_changes());
    m->editor_typed(c.typed);
    EXPECT_EQ(m->editor()->revision, revision + 1) << "typing moves no revision";
    EXPECT_TRUE(m->has_unsaved_changes());
    m->save_edit();
    EXPECT_EQ(testkit::read_file(file), c.saved) << c.file;
    EXPECT_EQ(m->content(), c.saved);
    EXPECT_FALSE(m->editing());
    EXPECT_FALSE(m->has_unsaved_changes());
  }
}

TEST_F(NotesModelTest, EditModeAndSaving) {
  testkit::write_file(dir / "n.md", "abc");
  auto m = started();
  std::size_t before = host.paints.size();
  // Creates the editor field without edit mode; enter_edit() then replaces this text with the
  // note's.
  m->editor_typed("ignored");  // no edit mode: no unsaved changes
  EXPECT_FALSE(m->has_unsaved_changes());
  m->enter_edit();
  expect_painted_last(*m, before);
  EXPECT_TRUE(m->editing());
  m->editor_typed("abcd");
  EXPECT_TRUE(m->has_unsaved_changes());
  // Typing the original text again counts as unchanged, since the texts are compared and no
  // "touched" flag is kept.
  m->editor_typed("abc");
  EXPECT_FALSE(m->has_unsaved_changes());
  m->editor_typed("abc!");
  before = host.paints.size();
  m->cancel_edit();
  expect_painted_last(*m, before);
  EXPECT_FALSE(m->editing());
  EXPECT_FALSE(m->has_unsaved_changes());
  EXPECT_EQ(m->content(), "abc");
  EXPECT_EQ(testkit::read_file(dir / "n.md"), "abc");

  // A failed save stays in edit mode with the typed text and says so.
  m->enter_edit();
  m->editor_typed("abc\nmore");
  // A folder with an entry in it takes the name n.md.tmp, and the save then fails with EEXIST,
  // whose message the status must carry.
  nmodel_fs::create_directories(dir / "n.md.tmp" / "x");
  const std::uint64_t shown = m->content_revision();
  before = host.paints.size();
  m->save_edit();
  expect_painted_last(*m, before);
  EXPECT_TRUE(m->editing());
  EXPECT_TRUE(m->status_is_error());
  EXPECT_EQ(m->status_line(), "保存失败（内容仍在编辑器中）：" + std::system_category().message(EEXIST));
  EXPECT_EQ(m->editor_text(), "abc\nmore");
  EXPECT_EQ(m->content_revision(), shown);
  // With the folder out of the way, the kept text is saved without being typed again.
  nmodel_fs::remove_all(dir / "n.md.tmp");
  m->save_edit();
  EXPECT_EQ(m->status_line(), "已保存");
  EXPECT_FALSE(m->status_is_error());
  EXPECT_GT(m->content_revision(), shown);
  EXPECT_EQ(m->content(), "abc\nmore");

  // Nothing open: edit and save do nothing, not even a repaint.
  m->delete_clicked(dir / "n.md");
  // The second click on the same path removes the file and closes the note, which gives the state
  // with nothing open.
  m->delete_clicked(dir / "n.md");
  ASSERT_FALSE(m->current());
  before = host.paints.size();
  m->enter_edit();
  m->save_edit();
  EXPECT_FALSE(m->editing());
  EXPECT_EQ(host.paints.size(), before);
}

TEST_F(NotesModelTest, NewNotesAndTheirFailure) {
  auto m = started();
  // The folder starts empty, so start() has seeded the welcome note and opened it.
  ASSERT_EQ(m->current(), dir / nmodel_nd::kWelcomeFile);
  std::size_t before = host.paints.size();
  m->new_note();
  expect_painted_last(*m, before);
  EXPECT_EQ(m->current(), dir / "2026-03-07-笔记.md");
  EXPECT_EQ(m->content(), "# 2026-03-07-笔记\n\n");
  EXPECT_TRUE(m->list_visible());
  // The welcome note and the new one: the list was read again after the note was created.
  EXPECT_EQ(m->notes().size(), 2u);

  // The folder gone and a file in its place.
  nmodel_fs::remove_all(dir);
  // A regular file under the folder's name makes creating a note fail with ENOTDIR.
  testkit::write_file(dir, "x");
  before = host.paints.size();
  m->new_note();
  expect_painted_last(*m, before);
  EXPECT_EQ(m->status_line(), "新建失败：" + std::system_category().message(ENOTDIR));
  EXPECT_TRUE(m->status_is_error());
  // new_note() returns before listing or opening anything, so the model still names the earlier
  // note although its file is gone.
  EXPECT_EQ(m->current(), dir / "2026-03-07-笔记.md");
}

TEST_F(NotesModelTest, RenamingTakesTheTypedName) {
  testkit::write_file(dir / "plan.md", "P");
  testkit::write_file(dir / "other.md", "O");
  auto m = started();
  std::size_t before = host.paints.size();
  m->commit_rename();  // no row in rename mode
  EXPECT_EQ(host.paints.size(), before);

  // begin_rename() uses only the path and the name, so the last member can stay empty.
  const nmodel_nd::NoteMeta plan{dir / "plan.md", "plan", {}};
  m->open_path(plan.path, false);
  m->begin_rename(plan);
  ASSERT_TRUE(m->rename_field());
  EXPECT_EQ(m->rename_field()->text, "plan");
  EXPECT_EQ(m->renaming(), plan.path);
  const std::uint64_t revision = m->rename_field()->revision;

  struct Case {
    std::string typed;
    std::string status;
  };
  // One row for each refusal: a name of spaces only, a name with a colon, and the name of
  // other.md, which exists.
  const Case refused[] = {
      {"   ", "重命名失败：名字不能为空"},
      {"a:b", "重命名失败：名字含非法字符"},
      {"other", "重命名失败：同名笔记已存在"},
  };
  for (const Case& c : refused) {
    // Needed in each round, because a refused commit has ended rename mode too.
    m->begin_rename(plan);
    m->rename_typed(c.typed);
    before = host.paints.size();
    m->commit_rename();
    expect_painted_last(*m, before);
    EXPECT_EQ(m->status_line(), c.status) << c.typed;
    EXPECT_FALSE(m->renaming());
    EXPECT_EQ(m->current(), plan.path);
  }
  // The three rounds each filled the field again and moved the count by one; rename_typed() does
  // not move it.
  EXPECT_GT(m->rename_field()->revision, revision);

  m->begin_rename(plan);
  // The spaces around the name do not reach the file name, but they stay in the field, as the last
  // check shows.
  m->rename_typed(" 周计划  ");
  m->commit_rename();
  EXPECT_EQ(m->current(), dir / "周计划.md");
  EXPECT_EQ(m->title_text(), "周计划");
  EXPECT_EQ(testkit::read_file(dir / "周计划.md"), "P");
  EXPECT_EQ(m->status_line(), "重命名失败：同名笔记已存在");  // a success leaves the status alone
  EXPECT_EQ(m->rename_field()->text, " 周计划  ");            // the field keeps its text
}

TEST_F(NotesModelTest, TwoClickDeleteOfTheOpenNoteWhileEditing) {
  testkit::write_file(dir / "a.md", "A");
  testkit::write_file(dir / "b.md", "B");
  auto m = started();
  m->open_path(dir / "a.md", false);
  m->enter_edit();
  m->editor_typed("A typed");
  // Arms b.md only; the click on a.md that follows is again a first click, so neither file is
  // deleted yet.
  m->delete_clicked(dir / "b.md");
  m->delete_clicked(dir / "a.md");  // moves the arming
  EXPECT_EQ(m->pending_delete(), dir / "a.md");
  EXPECT_TRUE(nmodel_fs::exists(dir / "b.md"));
  const std::uint64_t shown = m->content_revision();
  const std::size_t before = host.paints.size();
  m->delete_clicked(dir / "a.md");
  expect_painted_last(*m, before);
  EXPECT_FALSE(nmodel_fs::exists(dir / "a.md"));
  EXPECT_FALSE(m->current());
  EXPECT_FALSE(m->editing());
  EXPECT_FALSE(m->has_unsaved_changes());
  EXPECT_EQ(m->content(), "");
  // Closing the note sets an empty text, which moves the count and so tells the view to clear the
  // document.
  EXPECT_GT(m->content_revision(), shown);
  EXPECT_EQ(m->status_line(), "已删除");
  EXPECT_EQ(m->notes().size(), 1u);

  // A failed open keeps the arming off and nothing open.
  m->delete_clicked(dir / "b.md");
  // b.md was armed just before. The failed open disarms it and, as nothing was open, leaves it so.
  m->open_path(dir / "gone.md", false);
  EXPECT_FALSE(m->pending_delete());
  EXPECT_FALSE(m->current());
  EXPECT_EQ(m->status_line(), "打开失败：" + std::system_category().message(ENOENT));
}

TEST_F(NotesModelTest, DroppedFilesAndTitles) {
  testkit::write_file(dir / "n.md", "N");
  auto m = started();
  const nmodel_fs::path out = tmp / "out";
  // The byte FF never occurs in UTF-8, so this name tests the title's replacement character, while
  // .TXT tests the upper-case extension.
  testkit::write_file(out / "x\xff.TXT", "outside");
  std::size_t before = host.paints.size();
  m->on_drop_files({});
  EXPECT_EQ(host.paints.size(), before);

  // The second path would open by itself, but the picture in front refuses the whole drop.
  m->on_drop_files({out / "pic.png", out / "x\xff.TXT"});  // the first path only
  expect_painted_last(*m, before);
  EXPECT_EQ(m->status_line(), "只支持拖入 .md / .markdown / .txt 文件");
  EXPECT_EQ(m->current(), dir / "n.md");

  m->on_drop_files({out / "x\xff.TXT"});
  EXPECT_TRUE(m->external());
  EXPECT_EQ(m->content(), "outside");
  // The refusal above had set an error; a successful open clears it.
  EXPECT_FALSE(m->status_is_error());
  // Bytes of a name that are not UTF-8 show as U+FFFD.
  EXPECT_EQ(m->title_text(), "x\uFFFD · " + out.string() + "/x\uFFFD.TXT");
  m->open_path(dir / "n.md", false);
  EXPECT_EQ(m->title_text(), "n");
  EXPECT_FALSE(m->external());
}

TEST(NotesModelRules, WhichDroppedFilesOpen) {
  // Only the last dot of the last path component counts, and the whole extension must match:
  // "f.md.bak" ends in .bak, "/a.md/b" has no extension, and .mdown is not taken for .md.
  const std::pair<const char*, bool> cases[] = {
      {"/a/b.md", true},
      {"b.MD", true},
      {"c.Markdown", true},
      {"d.txt", true},
      {"e.TxT", true},
      {"f.md.bak", false},
      {"g.png", false},
      {"noext", false},
      {"/a/.md", false},  // a name that is only an
                          // extension has none
      {"/a.md/b", false},
      {"h.mdown", false},
  };
  for (const auto& [path, opens] : cases) EXPECT_EQ(quillmarch::notes_panel::opens_when_dropped(path), opens) << path;
}

TEST(NotesModelRules, WhoTakesADrag) {
  using quillmarch::notes_panel::drag_taker;
  using quillmarch::notes_panel::DragOver;
  using quillmarch::notes_panel::DragTaker;
  // Two places times files or no files makes four cases, all listed here; with files the place
  // makes no difference.
  EXPECT_EQ(drag_taker(DragOver::Panel, true), DragTaker::Panel);
  EXPECT_EQ(drag_taker(DragOver::TextInput, true), DragTaker::Panel);
  EXPECT_EQ(drag_taker(DragOver::TextInput, false), DragTaker::TextInput);
  EXPECT_EQ(drag_taker(DragOver::Panel, false), DragTaker::Nobody);
}

}  // namespace
