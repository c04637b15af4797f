// The notes panel over a real notes folder: what a new panel opens, new notes, edit mode with
// its unsaved mark, saving and its failure, dropped files, two-click delete, renames, the list's
// cut-off rows, and outside names shown as plain text.
#include <chrono>
#include <filesystem>
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/markdown_panel.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_markdown/view.hpp>

namespace {

namespace mp = quillmarch::markdown_panel;
namespace nd = quillmarch::notes_data;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Noon UTC on 7 March 2026, far from midnight, so the date in new notes' names does not hang on a
// small zone offset.
const auto kNotesDay = std::chrono::sys_days{std::chrono::year{2026} / 3 / 7} + 12h;

// Sets access and modification time to whole seconds since the epoch. Tests use it to fix which
// note is newest, since files written in quick succession may have nearly equal times.
void touch_at(const fs::path& p, std::int64_t secs) {
  timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class NotesPanel : public ::testing::Test {
 protected:
  testkit::TempDir tmp{"qm-notes-panel"};
  fs::path dir = tmp / "notes";

  void SetUp() override {
    // Comes before any widget, as Qt widgets need an application object. The locale is fixed
    // because many expectations compare Chinese texts.
    qt_testing::app();
    quillmarch::set_locale("zh-CN");
    fs::create_directories(dir);
  }

  // Builds and shows a panel over `dir`. The constructor already lists the folder and opens a
  // note, so files the panel should start with must be written before this call. A second call
  // gives an independent panel over the same folder.
  std::unique_ptr<mp::MarkdownPanel> panel() {
    mp::PanelOptions o;
    o.dir = dir;
    o.now = [] { return kNotesDay; };
    auto p = std::make_unique<mp::MarkdownPanel>(std::move(o));
    p->resize(500, 600);
    p->show();
    settle();
    return p;
  }
  // Rows of an earlier redraw go at the next turn of the event loop.
  static void settle() {
    // processEvents() alone does not carry out deferred deletions, so they are sent explicitly.
    // Otherwise an old hidden row could still be found under the same object name as its
    // successor.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  // Returns null when no such row exists. Pointers from here go stale at the next redraw, which is
  // why the tests look the row up again before each click.
  static QWidget* row(mp::MarkdownPanel& p, const std::string& name) {
    return p.findChild<QWidget*>(QString::fromStdString("md-row-" + name));
  }
  // Looks only below `parent`, so a row can be passed to pick its own "md-del" out of several. The
  // visibility check stops a test from pressing a button the user could not see.
  static void click(QWidget* parent, const char* id) {
    ASSERT_NE(parent, nullptr) << id;
    auto* b = parent->findChild<QPushButton*>(id);
    ASSERT_NE(b, nullptr) << id;
    ASSERT_TRUE(b->isVisibleTo(parent->window())) << id;
    QTest::mouseClick(b, Qt::LeftButton);
    settle();
  }
  // Inserting through the editor sends textChanged, so the model learns of the text the same way
  // as from the keyboard. The editor exists only after edit mode was first entered.
  static void type(mp::MarkdownPanel& p, const QString& text) {
    p.editor()->moveCursor(QTextCursor::End);
    p.editor()->insertPlainText(text);
  }
};

TEST_F(NotesPanel, AnEmptyFolderGetsTheWelcomeNoteShownWithTheListHidden) {
  auto p = panel();
  // The folder held nothing, so the panel wrote the welcome note itself and opened it.
  ASSERT_EQ(p->current(), dir / nd::kWelcomeFile);
  EXPECT_FALSE(p->external());
  EXPECT_EQ(p->doc_view()->source(), nd::welcome_text());
  EXPECT_FALSE(p->list_visible());
  EXPECT_EQ(p->title_text(), "欢迎使用交易笔记");
  EXPECT_EQ(p->status_line(), quillmarch::t("md_drop_hint"));
  EXPECT_EQ(p->status_text().toStdString(), quillmarch::t("md_drop_hint"));
  EXPECT_FALSE(p->status_is_error());
  EXPECT_EQ(p->findChild<QPushButton*>("md-list-toggle")->text(), "☰ 列表");
}

TEST_F(NotesPanel, OpensTheNewestNoteAndNewNotesOpenWithTheListShown) {
  testkit::write_file(dir / "old.md", "# old");
  testkit::write_file(dir / "recent.md", "# recent");
  touch_at(dir / "old.md", 1000);
  touch_at(dir / "recent.md", 2000);
  auto p = panel();
  EXPECT_EQ(p->current(), dir / "recent.md");
  // A folder with notes in it is not seeded.
  EXPECT_FALSE(fs::exists(dir / nd::kWelcomeFile));

  // Two notes on the same day collide in name: the first is 2026-03-07-笔记, the second gets the
  // suffix -2. The heading inside the second keeps the name without the suffix.
  click(p.get(), "md-new");
  click(p.get(), "md-new");
  EXPECT_EQ(p->current(), dir / "2026-03-07-笔记-2.md");
  EXPECT_EQ(p->title_text(), "2026-03-07-笔记-2");
  EXPECT_FALSE(p->editing());
  EXPECT_TRUE(p->list_visible());
  EXPECT_EQ(p->doc_view()->source(), "# 2026-03-07-笔记\n\n");
  EXPECT_NE(row(*p, "2026-03-07-笔记"), nullptr);
  EXPECT_NE(row(*p, "old"), nullptr);
}

TEST_F(NotesPanel, OpeningAnotherNoteWhileEditingDropsTheTypedText) {
  testkit::write_file(dir / "a.md", "A");
  testkit::write_file(dir / "b.md", "B");
  touch_at(dir / "a.md", 2000);
  touch_at(dir / "b.md", 1000);
  auto p = panel();
  click(p.get(), "md-list-toggle");
  click(p.get(), "md-edit");
  ASSERT_TRUE(p->editing());
  type(*p, "typed");
  EXPECT_TRUE(p->has_unsaved_changes());
  auto* name = row(*p, "b")->findChild<QLabel*>("md-name");
  // A press without a release is enough, since NameLabel opens on the press; the row is replaced
  // during it.
  QTest::mousePress(name, Qt::LeftButton);
  settle();
  EXPECT_EQ(p->current(), dir / "b.md");
  EXPECT_FALSE(p->editing());
  // The typed text is dropped, not saved: the file still holds what it had before editing.
  EXPECT_EQ(testkit::read_file(dir / "a.md"), "A");
  EXPECT_EQ(p->doc_view()->source(), "B");
}

TEST_F(NotesPanel, TheUnsavedMarkFollowsTheEditorText) {
  testkit::write_file(dir / "n.md", "abc");
  auto p = panel();
  auto* dot = p->findChild<QLabel*>("md-dirty");
  auto shown = [&] { return dot->isVisibleTo(p.get()); };
  EXPECT_FALSE(shown());
  click(p.get(), "md-edit");
  EXPECT_EQ(p->editor_text(), "abc");
  EXPECT_FALSE(shown());
  // The mark depends on the text, not on whether a key was pressed: "abc" becomes "abcd" and shows
  // it, and the Backspace back to "abc" clears it.
  type(*p, "d");
  EXPECT_TRUE(shown());
  p->editor()->moveCursor(QTextCursor::End);
  QTest::keyClick(p->editor(), Qt::Key_Backspace);
  EXPECT_EQ(p->editor_text(), "abc");
  EXPECT_FALSE(shown());
  click(p.get(), "md-cancel");
  EXPECT_FALSE(p->editing());
  EXPECT_EQ(p->doc_view()->source(), "abc");

  // Line ends and tabs come back from the editor as they went in.
  testkit::write_file(dir / "crlf.md", "a\r\nb\tc\r\n");
  p->open_path(dir / "crlf.md", false);
  click(p.get(), "md-edit");
  EXPECT_EQ(p->editor_text(), "a\r\nb\tc\r\n");
  EXPECT_FALSE(shown());
  type(*p, "\nd");
  click(p.get(), "md-save");
  // The line break typed in the editor is written as \r\n too, matching the rest of the file.
  EXPECT_EQ(testkit::read_file(dir / "crlf.md"), "a\r\nb\tc\r\n\r\nd");
}

TEST_F(NotesPanel, SavingWritesInPlaceAndAFailureKeepsTheEditor) {
  testkit::write_file(dir / "a.md", "A");
  testkit::write_file(dir / "b.md", "B");
  touch_at(dir / "a.md", 2000);
  touch_at(dir / "b.md", 1000);
  auto p = panel();
  p->open_path(dir / "b.md", false);
  click(p.get(), "md-edit");
  type(*p, "\nmore");
  // A folder under the temporary name: the save cannot go through.
  fs::create_directories(dir / "b.md.tmp" / "x");
  click(p.get(), "md-save");
  EXPECT_TRUE(p->editing());
  EXPECT_TRUE(p->status_is_error());
  // The folder in the way is not empty, so it cannot simply be replaced, and the system error
  // appears behind the panel's own text. The mode, the typed text and the file are all as they
  // were before the click.
  EXPECT_EQ(p->status_line(), "保存失败（内容仍在编辑器中）：" + std::system_category().message(EEXIST));
  EXPECT_EQ(p->editor_text(), "B\nmore");
  EXPECT_EQ(testkit::read_file(dir / "b.md"), "B");

  // With the obstacle gone, a second click saves the same text without any retyping.
  fs::remove_all(dir / "b.md.tmp");
  click(p.get(), "md-save");
  EXPECT_FALSE(p->editing());
  EXPECT_EQ(p->status_line(), "已保存");
  EXPECT_FALSE(p->status_is_error());
  EXPECT_EQ(testkit::read_file(dir / "b.md"), "B\nmore");
  EXPECT_EQ(p->doc_view()->source(), "B\nmore");
  // b.md started older than a.md (1000 against 2000); writing it gave it a current time and so the
  // first place.
  EXPECT_EQ(p->notes().front().path, dir / "b.md");  // the saved note moved to the top
}

TEST_F(NotesPanel, DroppedFiles) {
  testkit::write_file(dir / "n.md", "N");
  auto p = panel();
  const fs::path out = tmp / "outside";
  fs::create_directories(out);
  testkit::write_file(out / "a.txt", "plain");
  testkit::write_file(out / "b.md", "md");
  // The byte 0xff cannot occur in valid UTF-8.
  testkit::write_file(out / "bad.txt", "x\xff");
  testkit::write_file(out / "image.png", "png");
  testkit::write_file(out / "huge.MARKDOWN", "");
  // One byte over the limit. The size message, rather than the one about file types, also shows
  // that the upper-case extension was recognised.
  fs::resize_file(out / "huge.MARKDOWN", nd::kMaxNoteBytes + 1);

  struct Case {
    fs::path file;
    std::string status;
  };
  const Case refused[] = {
      {out / "bad.txt", "打开失败：stream did not contain valid UTF-8"},
      {out / "huge.MARKDOWN", "打开失败：文件大于 16 MiB，未打开"},
      {out / "image.png", "只支持拖入 .md / .markdown / .txt 文件"},
      {out / "gone.md", "打开失败：" + std::system_category().message(ENOENT)},
  };
  // Each refusal must leave the open note and its shown text untouched; only the status changes.
  for (const auto& c : refused) {
    p->on_drop_files({c.file});
    EXPECT_EQ(p->status_line(), c.status) << c.file;
    EXPECT_TRUE(p->status_is_error());
    EXPECT_EQ(p->current(), dir / "n.md");
    EXPECT_EQ(p->doc_view()->source(), "N");
  }
  // An empty list, as from a drop with no local files, changes nothing.
  p->on_drop_files({});
  EXPECT_EQ(p->current(), dir / "n.md");

  // Through a real drop event: the first file only, opened in place.
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((out / "a.txt").string())),
                QUrl::fromLocalFile(QString::fromStdString((out / "b.md").string()))});
  QDropEvent drop(QPointF(100, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // Straight to the panel: the application routes drops only within a drag it runs itself.
  static_cast<QObject*>(p.get())->event(&drop);
  settle();
  EXPECT_EQ(p->current(), out / "a.txt");
  EXPECT_TRUE(p->external());
  EXPECT_FALSE(p->status_is_error());
  EXPECT_EQ(p->title_text(), "a · " + (out / "a.txt").string());
  EXPECT_EQ(p->notes().size(), 1u);  // not copied into the folder
  click(p.get(), "md-edit");
  type(*p, "!");
  click(p.get(), "md-save");
  // An outside file is edited where it lies, and no copy appears in the notes folder.
  EXPECT_EQ(testkit::read_file(out / "a.txt"), "plain!");
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
}

TEST_F(NotesPanel, TwoClickDelete) {
  testkit::write_file(dir / "a.md", "A");
  testkit::write_file(dir / "b.md", "B");
  touch_at(dir / "a.md", 2000);
  touch_at(dir / "b.md", 1000);
  auto p = panel();
  click(p.get(), "md-list-toggle");
  click(row(*p, "a"), "md-del");
  EXPECT_EQ(p->pending_delete(), dir / "a.md");
  EXPECT_EQ(row(*p, "a")->findChild<QPushButton*>("md-del")->text(), "再点一次确认删除");
  EXPECT_EQ(row(*p, "b")->findChild<QPushButton*>("md-del")->text(), "×");
  // Arming b takes the arming from a, so only one note at a time is one click from deletion.
  click(row(*p, "b"), "md-del");
  EXPECT_EQ(p->pending_delete(), dir / "b.md");
  click(row(*p, "b"), "md-del");
  EXPECT_FALSE(fs::exists(dir / "b.md"));
  EXPECT_EQ(p->status_line(), "已删除");
  EXPECT_FALSE(p->pending_delete());
  EXPECT_EQ(row(*p, "b"), nullptr);
  EXPECT_EQ(p->current(), dir / "a.md");

  // The open note: nothing is open afterwards.
  click(row(*p, "a"), "md-del");
  click(row(*p, "a"), "md-del");
  EXPECT_FALSE(p->current());
  EXPECT_EQ(p->title_text(), "未打开笔记");
  EXPECT_EQ(p->doc_view()->source(), "");
  auto* empty = p->findChild<QLabel*>("md-empty");
  EXPECT_TRUE(empty->isVisibleTo(p.get()));
  EXPECT_EQ(empty->text().toStdString(), quillmarch::t("md_empty"));
  EXPECT_TRUE(p->notes().empty());

  // An armed delete is disarmed by opening a file and by the list toggle.
  testkit::write_file(dir / "c.md", "C");
  // The file was written behind the panel's back, so the list must be read again.
  p->refresh_notes();
  p->delete_clicked(dir / "c.md");
  p->open_path(dir / "c.md", false);
  EXPECT_FALSE(p->pending_delete());
  p->delete_clicked(dir / "c.md");
  p->toggle_list();
  EXPECT_FALSE(p->pending_delete());
  EXPECT_TRUE(fs::exists(dir / "c.md"));

  // A folder under a note's name cannot be deleted.
  fs::create_directories(dir / "d.md");
  // The first call arms, the second tries to delete and gets the system's error for a directory.
  p->delete_clicked(dir / "d.md");
  p->delete_clicked(dir / "d.md");
  EXPECT_EQ(p->status_line(), "删除失败：" + std::system_category().message(EISDIR));
  EXPECT_TRUE(p->status_is_error());

  // Every note gone: the next panel brings the welcome note back.
  fs::remove(dir / "c.md");
  fs::remove(dir / "d.md");
  // The first panel is still alive here; the new one reads the folder afresh and finds it empty.
  auto next = panel();
  EXPECT_EQ(next->current(), dir / nd::kWelcomeFile);
}

TEST_F(NotesPanel, RenamingTheOpenNote) {
  testkit::write_file(dir / "plan.md", "P");
  auto p = panel();
  click(p.get(), "md-list-toggle");
  click(row(*p, "plan"), "md-rename");
  ASSERT_EQ(p->renaming(), dir / "plan.md");
  auto* field = row(*p, "plan")->findChild<QLineEdit*>("md-rename-input");
  ASSERT_NE(field, nullptr);
  // The field offers the name without its .md extension.
  EXPECT_EQ(field->text(), "plan");
  QTest::keyClick(field, Qt::Key_Return);  // Enter does nothing special
  EXPECT_TRUE(p->renaming());
  // A slash would make the name a path into another folder. The rename mode ends on this failure
  // as well, and the note keeps its name.
  field->setText("a/b");
  click(row(*p, "plan"), "md-rename-ok");
  EXPECT_FALSE(p->renaming());
  EXPECT_EQ(p->status_line(), "重命名失败：名字含非法字符");
  EXPECT_EQ(p->current(), dir / "plan.md");
  EXPECT_EQ(row(*p, "plan")->findChild<QLineEdit*>(), nullptr);

  click(row(*p, "plan"), "md-rename");
  // The surrounding spaces are trimmed: the file becomes 周计划.md.
  p->rename_input()->setText("  周计划 ");
  click(row(*p, "plan"), "md-rename-ok");
  EXPECT_EQ(p->current(), dir / "周计划.md");
  EXPECT_EQ(p->title_text(), "周计划");
  EXPECT_NE(row(*p, "周计划"), nullptr);
  EXPECT_EQ(p->status_line(), "重命名失败：名字含非法字符");  // a success leaves the status alone
  EXPECT_EQ(testkit::read_file(dir / "周计划.md"), "P");
}

TEST_F(NotesPanel, RowsPastTheListHeightAreCutOff) {
  for (int i = 0; i < 20; ++i) testkit::write_file(dir / ("n" + std::to_string(i) + ".md"), "x");
  auto p = panel();
  p->toggle_list();
  settle();
  auto* list = p->findChild<QWidget*>("md-list");
  // Twenty rows of 24 px would need 480 px; the cap gives 180 px plus the 1-px divider.
  EXPECT_LE(list->height(), 181);
  int rows = 0;
  // Direct children are the rows themselves; a full search would also count the labels and buttons
  // inside them.
  for (QWidget* w : list->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) rows += w->isVisible();
  EXPECT_GE(rows, 7);
  EXPECT_LE(rows, 8);
}

TEST_F(NotesPanel, OutsideNamesArePlainText) {
  // The name looks like HTML. A label left to detect the format itself could take it as rich text
  // and hide the tags.
  testkit::write_file(dir / "<b>bold<b>&amp;.md", "x");
  auto p = panel();
  p->toggle_list();
  settle();
  auto* title = p->findChild<QLabel*>("md-title");
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(title->text(), "<b>bold<b>&amp;");
  auto* name = row(*p, "<b>bold<b>&amp;")->findChild<QLabel*>("md-name");
  EXPECT_EQ(name->textFormat(), Qt::PlainText);
}

// Redraws (a language change, the list toggle, a delete arming) keep what was typed into the
// editor and the rename field: only the model's own fills reach the widgets.
TEST_F(NotesPanel, RedrawsKeepTypedText) {
  testkit::write_file(dir / "plan.md", "P");
  auto p = panel();
  click(p.get(), "md-list-toggle");
  click(row(*p, "plan"), "md-rename");
  p->rename_input()->setText("typed name");
  click(p.get(), "md-edit");
  type(*p, " typed");
  p->editor()->moveCursor(QTextCursor::Start);
  p->redraw_texts();
  p->delete_clicked(dir / "plan.md");
  // Hiding the list parks the rename field under the panel, and showing it again puts the same
  // field into a new row, so its text must survive both moves.
  p->toggle_list();
  p->toggle_list();
  settle();
  EXPECT_EQ(p->editor_text(), "P typed");
  EXPECT_EQ(p->editor()->textCursor().position(), 0);
  EXPECT_TRUE(p->has_unsaved_changes());
  EXPECT_EQ(p->rename_input()->text(), "typed name");
  EXPECT_EQ(p->model().rename_field()->text, "typed name");

  // Editing again fills the editor from the file's text.
  click(p.get(), "md-cancel");
  // Entering edit mode again is a new fill by the model, so this time the editor's text is
  // replaced.
  click(p.get(), "md-edit");
  EXPECT_EQ(p->editor()->toPlainText(), "P");
  EXPECT_FALSE(p->has_unsaved_changes());
}

}  // namespace
