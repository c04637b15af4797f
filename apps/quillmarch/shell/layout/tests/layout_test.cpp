/*
 * Runs the process-wide layout document against real files in a temporary directory, and its text
 * form on its own. Most tests put a file in place or make changes through the public calls, then
 * compare the answers, the bytes on disk, the file kept aside and the log. The document is loaded
 * on first access, so a test must write its file before the first call and reset the store before
 * it can see another one. The log is read at the end of a test, since reading it closes the log
 * writer.
 */
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <file_io/bounds.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/logging.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
namespace lay = quillmarch::layout;

using testkit::read_file;

using testkit::write_file;

// Gives each test an empty configuration directory, a forgotten document and a log of its own.
class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    // Without this the document loaded by an earlier test would still answer, and the new
    // directory would not be looked at.
    lay::detail::reset_for_tests();
    // The guard is kept in an optional so that logged() can end it before the fixture itself goes.
    guard_.emplace(quillmarch::logging::init_at(tmp_ / "logs", tmp_ / "crash.log", std::nullopt));
  }
  // Leaves no document from this directory behind for code that runs later in the same process.
  void TearDown() override { lay::detail::reset_for_tests(); }
  // The same path that the store builds from the configuration directory once LOCALAPPDATA points
  // into tmp_.
  fs::path file() const { return tmp_.path() / "quillmarch" / "layout.json"; }
  fs::path bad() const { return tmp_.path() / "quillmarch" / "layout.json.bad"; }
  // Ends the writer before reading, so call it once, after the last action whose messages matter.
  // All files in the directory are joined, as their names are not fixed here.
  std::string logged() {
    guard_.reset();
    std::string all;
    for (const auto& e : fs::directory_iterator(tmp_ / "logs")) all += read_file(e.path());
    return all;
  }
  // Declared before the guard and so destroyed after it: the log writer ends while its directory
  // still exists.
  testkit::TempDir tmp_;
  std::optional<quillmarch::logging::WriterGuard> guard_;
};

// The numbers are exactly representable as float, so the written form is predictable: 20.5 appears
// as 20.5, with no rounding digits.
lay::PanelEntry entry(std::string kind, std::uint8_t group) {
  lay::PanelEntry e;
  e.kind = std::move(kind);
  e.x = 10, e.y = 20.5f, e.w = 300, e.h = 200;
  e.group = group;
  return e;
}

TEST_F(LayoutTest, NoFileGivesEmptyAnswersAndWritesNothing) {
  EXPECT_EQ(lay::saved_tabs(), std::nullopt);
  EXPECT_EQ(lay::saved_window_size(), std::nullopt);
  EXPECT_FALSE(lay::saved_window_maximized());
  EXPECT_EQ(lay::panels_for("tab_market_watch"), std::nullopt);
  // Asking questions must not create the file; only a change or an upgrade writes.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(LayoutTest, DamagedDocumentsAreMovedAside) {
  // In order: no version, a panel without its group, a group that does not fit into 8 bits, and
  // text that ends too early.
  const char* cases[] = {
      R"({"tabs":[]})",
      R"({"version":1,"panels":{"a":[{"kind":"panel_kline","x":1,"y":1,"w":1,"h":1}]}})",
      R"({"version":1,"panels":{"a":[{"kind":"panel_kline","x":1,"y":1,"w":1,"h":1,"group":300}]}})",
      "[",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Each round needs a fresh load; otherwise the document from the round before would answer.
    lay::detail::reset_for_tests();
    write_file(file(), text);
    EXPECT_EQ(lay::saved_tabs(), std::nullopt);
    // From the second round on, a .bad file from the previous round exists already and has to be
    // replaced by the new one.
    EXPECT_EQ(read_file(bad()), text);
    EXPECT_FALSE(fs::exists(file()));  // written only by the next save
  }
  const std::string log = logged();
  EXPECT_NE(log.find("layout.json 损坏，改名 .bad 保留现场后重建 error=missing field `version`"), std::string::npos)
      << log;
  EXPECT_NE(log.find("missing field `group`"), std::string::npos);
}

// A size beyond f32's range is refused as it is read, with the reader's invalid-value form,
// never narrowed to an infinity that the next save could only write as null.
TEST_F(LayoutTest, NumbersBeyondF32AreRefusedWhenRead) {
  struct Row {
    std::string text;
    const char* error;
  };
  // The capital W is a placeholder that with_w replaces by the number under test; it is the only
  // capital W in the text.
  const std::string panel =
      R"({"version":1,"panels":{"a":[{"kind":"panel_kline","x":1,"y":1,"w":W,"h":1,"group":0}]}})";
  auto with_w = [&](const char* w) {
    std::string t = panel;
    t.replace(t.find('W'), 1, w);
    return t;
  };
  // The limit is about 3.4028235e38, so 1e39 and -3.5e38 both lie just outside it. The window and
  // canvas rows show that their sizes take the same checked path, and the last row shows that a
  // quoted number is a type error, not a range error.
  const Row rows[] = {
      {with_w("1e39"), "invalid value: floating point `1e39`, expected f32"},
      {with_w("-3.5e38"), "invalid value: floating point `-3.5e38`, expected f32"},
      {R"({"version":1,"window":{"w":1e300,"h":600}})", "invalid value: floating point `1e300`, expected f32"},
      {R"({"version":1,"canvases":{"a":{"w":800,"h":1e40}}})", "invalid value: floating point `1e40`, expected f32"},
      {with_w("\"1\""), "invalid type: string \"1\", expected f32"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    std::string error;
    EXPECT_FALSE(lay::parse(r.text, &error));
    // Compares only the beginning, so the reader may add more after the expected message.
    EXPECT_EQ(error.rfind(r.error, 0), 0u) << error;
  }
  // The largest finite f32 still reads and writes back as itself.
  auto edge = lay::parse(with_w("3.4028235e38"), nullptr);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->panels.at("a")[0].w, std::numeric_limits<float>::max());
  EXPECT_NE(lay::to_json(*edge).find("\"w\": 3.4028235e38"), std::string::npos);

  // Loading such a file sets it aside, as any damaged layout.
  write_file(file(), with_w("1e39"));
  // The first access loads the file, finds it damaged and moves it, so the tab is unknown.
  EXPECT_EQ(lay::panels_for("a"), std::nullopt);
  EXPECT_EQ(read_file(bad()), with_w("1e39"));
  EXPECT_NE(logged().find("error=invalid value: floating point `1e39`, expected f32"), std::string::npos);
}

// Nothing non-finite reaches the file as null: a panel or size that cannot be written is left
// out, a pane ratio falls back to its default, and the written file reads back.
TEST_F(LayoutTest, NonFiniteValuesAreNeverWrittenAsNull) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  lay::LayoutDoc d;
  d.tabs = {"a"};
  auto good = entry("panel_kline", 1);
  lay::KlineSettings k;
  k.panes = lay::default_panes();
  // An infinite volume ratio and a NaN cvd ratio should come back as 0.22 and 0.15, the defaults
  // of those kinds.
  k.panes[0].ratio = std::numeric_limits<double>::infinity();
  k.panes[1].ratio = std::numeric_limits<double>::quiet_NaN();
  good.kline = k;
  // One panel has a bad size and the other a bad position, so both halves of the panel check are
  // exercised.
  auto wide = entry("panel_trades", 2);
  wide.w = inf;
  auto lost = entry("panel_book", 3);
  lost.y = nan;
  d.panels["a"] = {good, wide, lost};
  // The first canvas must disappear without taking the second, valid one with it.
  d.canvases["a"] = {inf, 600};
  d.canvases["b"] = {800, 600};
  // One bad side is enough to leave out the whole window.
  d.window = lay::WindowSize{1200, nan};
  const std::string text = lay::to_json(d);
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
  // Reading back is the real goal: a null in a number's place would make the next start set the
  // file aside.
  auto back = lay::parse(text, nullptr);
  ASSERT_TRUE(back) << text;
  ASSERT_EQ(back->panels.at("a").size(), 1u);
  EXPECT_EQ(back->panels.at("a")[0].kind, "panel_kline");
  EXPECT_EQ(back->panels.at("a")[0].kline->panes[0].ratio, lay::default_panes()[0].ratio);
  EXPECT_EQ(back->panels.at("a")[0].kline->panes[1].ratio, lay::default_panes()[1].ratio);
  EXPECT_FALSE(back->canvases.contains("a"));
  EXPECT_TRUE(back->canvases.contains("b"));
  EXPECT_FALSE(back->window);
}

// A chart's settings, a window size, and what cannot be written left out or defaulted: the
// document's exact written form.
TEST(LayoutDocForm, ChartSettingsAndSizesAreWrittenInTheirExactForm) {
  // Needs no fixture, as to_json works on the document it is given and touches neither the store
  // nor a file.
  lay::LayoutDoc d;
  d.tabs = {"a"};
  auto chart = entry("panel_kline", 7);
  lay::KlineSettings k;
  k.interval = "1h";
  k.tpo = true;
  // A single hidden slot shows that the list is written as it stands and not filled up with the
  // defaults.
  k.ma = {{7, false}};
  // 0.25 is finite and kept as it is, although the default for volume is 0.22; the NaN becomes the
  // macd default of 0.15.
  k.panes = {{"volume", 0.25, true}, {"macd", std::numeric_limits<double>::quiet_NaN(), false}};
  chart.kline = k;
  auto lost = entry("panel_trades", 2);
  lost.h = std::numeric_limits<float>::infinity();
  d.panels["a"] = {chart, lost};
  // The map is not empty, so its key is written, but the one entry cannot be, which gives the
  // empty "canvases" object in the expected text.
  d.canvases["a"] = {std::numeric_limits<float>::infinity(), 600};
  d.window = lay::WindowSize{1200, 800.5};
  d.window_maximized = true;
  EXPECT_EQ(lay::to_json(d),
            "{\n"
            "  \"version\": 1,\n"
            "  \"tabs\": [\n"
            "    \"a\"\n"
            "  ],\n"
            "  \"active\": 0,\n"
            "  \"panels\": {\n"
            "    \"a\": [\n"
            "      {\n"
            "        \"kind\": \"panel_kline\",\n"
            "        \"x\": 10.0,\n"
            "        \"y\": 20.5,\n"
            "        \"w\": 300.0,\n"
            "        \"h\": 200.0,\n"
            "        \"group\": 7,\n"
            "        \"kline\": {\n"
            "          \"interval\": \"1h\",\n"
            "          \"style\": \"candle\",\n"
            "          \"show_grid\": true,\n"
            "          \"show_legend\": true,\n"
            "          \"show_draw_rail\": true,\n"
            "          \"show_crosshair\": true,\n"
            "          \"show_countdown\": true,\n"
            "          \"show_rays\": true,\n"
            "          \"td\": true,\n"
            "          \"vp\": true,\n"
            "          \"tpo\": true,\n"
            "          \"sessions\": false,\n"
            "          \"vwap\": true,\n"
            "          \"bubbles\": false,\n"
            "          \"stats\": false,\n"
            "          \"ma\": [\n"
            "            {\n"
            "              \"period\": 7,\n"
            "              \"visible\": false\n"
            "            }\n"
            "          ],\n"
            "          \"panes\": [\n"
            "            {\n"
            "              \"kind\": \"volume\",\n"
            "              \"ratio\": 0.25,\n"
            "              \"expanded\": true\n"
            "            },\n"
            "            {\n"
            "              \"kind\": \"macd\",\n"
            "              \"ratio\": 0.15,\n"
            "              \"expanded\": false\n"
            "            }\n"
            "          ]\n"
            "        }\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"canvases\": {},\n"
            "  \"window\": {\n"
            "    \"w\": 1200.0,\n"
            "    \"h\": 800.5\n"
            "  },\n"
            "  \"window_maximized\": true\n"
            "}");
}

// The byte 0xff never occurs in valid UTF-8, so the file counts as unreadable rather than damaged.
// The first call is already a change: it must load, move the old file aside and only then write
// the new one.
TEST_F(LayoutTest, UnreadableFileIsKeptBeforeAnySave) {
  write_file(file(), "{\"version\":1,\"tabs\":[\"\xff\"]}");
  lay::set_tabs({"t"}, 0);
  EXPECT_EQ(read_file(bad()), "{\"version\":1,\"tabs\":[\"\xff\"]}");
  EXPECT_NE(read_file(file()).find("\"t\""), std::string::npos);
}

// A FIFO with no writer or a link to /dev/zero at layout.json: the load returns at once and the
// thing is kept aside as layout.json.bad, as any file that cannot be read is.
TEST_F(LayoutTest, AFifoOrADeviceAtTheLayoutPathIsKeptAsideUnread) {
  // Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends, so a plain
  // read to the end would hang or grow without limit.
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
    lay::detail::reset_for_tests();
    // The second round must not find the FIFO that the first one moved aside.
    fs::remove(bad());
    fs::create_directories(file().parent_path());
    if (fifo)
      ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    else
      fs::create_symlink("/dev/zero", file());
    EXPECT_FALSE(lay::panels_for("t"));
    // symlink_status looks at the link itself; following it would report the device and not show
    // that the link was moved.
    EXPECT_EQ(fs::symlink_status(bad()).type(), fifo ? fs::file_type::fifo : fs::file_type::symlink);
    EXPECT_FALSE(fs::exists(fs::symlink_status(file())));
  }
  EXPECT_NE(logged().find("layout.json 无法读取，改名 .bad 保留后重建"), std::string::npos);
}

// The writer never writes a file its reader would set aside: a layout of exactly the bound is
// written and read back; a change one byte past it is undone, with the file as it was. A file
// past the bound on disk (an older build's) is kept aside with the reason.
TEST_F(LayoutTest, ALayoutPastTheFileBoundIsNeitherWrittenNorRead) {
  lay::LayoutDoc probe;
  probe.panels["t"] = {entry("k", 0)};
  // The probe's kind is one letter, so its text size minus 1 is everything around the kind. The
  // bound minus that is the longest kind that still fits; each added k costs exactly one byte, as
  // it needs no escaping.
  const std::size_t largest = file_io::kLayoutMaxBytes - (lay::to_json(probe).size() - 1);
  lay::set_panels("t", {entry(std::string(largest, 'k'), 0)}, std::nullopt);
  EXPECT_EQ(fs::file_size(file()), file_io::kLayoutMaxBytes);
  const std::string written = read_file(file());
  // One letter more gives 4194305 bytes against a bound of 4194304.
  lay::set_panels("t", {entry(std::string(largest + 1, 'k'), 0)}, std::nullopt);
  EXPECT_EQ(read_file(file()), written);
  // The refused change was undone in memory too, so the answer still matches the file.
  EXPECT_EQ(lay::panels_for("t")->at(0).kind.size(), largest);
  // Forces a read from disk, to show that a file of exactly the bound is accepted by the reader as
  // well.
  lay::detail::reset_for_tests();
  ASSERT_TRUE(lay::panels_for("t"));
  EXPECT_EQ(lay::panels_for("t")->at(0).kind.size(), largest);
  EXPECT_FALSE(fs::exists(bad()));

  // A trailing space keeps the JSON valid, so the size alone is the reason for setting the file
  // aside.
  write_file(file(), written + " ");
  lay::detail::reset_for_tests();
  EXPECT_FALSE(lay::panels_for("t"));
  EXPECT_EQ(read_file(bad()), written + " ");
  const std::string log = logged();
  EXPECT_NE(log.find("layout.json 超过文件上限，未保存 error=内容 4194305 字节"), std::string::npos);
  EXPECT_NE(log.find("layout.json 无法读取，改名 .bad 保留后重建 error=文件超过 4194304 字节的上限"),
            std::string::npos);
}

// A damaged or unreadable layout.json whose ".bad" name is taken by a directory stays where
// it is: no save of the run replaces it, and the log says so.
TEST_F(LayoutTest, FileThatCannotBeMovedAsideIsNeverOverwritten) {
  // One text fails in the parser and the other already fails as it is read, so both branches that
  // block saving are covered.
  const std::pair<const char*, std::string> cases[] = {{"damaged", "["}, {"unreadable", "{\"tabs\":[\"\xff\"]}"}};
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    lay::detail::reset_for_tests();
    // Clears the previous round's files, which the blocked rename left in place.
    fs::remove_all(file().parent_path());
    // A file cannot be renamed over a directory, and the entry inside keeps that directory from
    // being empty.
    fs::create_directories(bad() / "inside");
    write_file(file(), text);
    // This loads first, fails to move the file, and then must leave it alone although there is a
    // change to save.
    lay::set_tabs({"t"}, 0);
    EXPECT_EQ(read_file(file()), text);
  }
  const std::string log = logged();
  EXPECT_NE(log.find("layout.json 损坏，改名 .bad 失败，本次运行不写回 error="), std::string::npos) << log;
  EXPECT_NE(log.find("layout.json 无法读取，本次运行不写回"), std::string::npos) << log;
  // The messages that announce a successful move must not appear in either round.
  EXPECT_EQ(log.find("改名 .bad 保留"), std::string::npos) << log;
}

// Members missing from the file take the struct's initialisers, at the document level as well as
// inside the chart settings.
TEST_F(LayoutTest, DefaultsForMissingMembersAndChartSettings) {
  write_file(file(), R"({"version":1,"panels":{"t":[{"kind":"panel_kline","x":1,"y":2,"w":3,"h":4,"group":1,
                   "kline":{"interval":"1h"}}]},"window":{"w":500,"h":300}})");
  auto list = lay::panels_for("t");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  ASSERT_TRUE((*list)[0].kline);
  lay::KlineSettings want;
  want.interval = "1h";
  EXPECT_EQ(*(*list)[0].kline, want);
  EXPECT_EQ(want.ma.size(), 4u);
  EXPECT_EQ(want.panes.size(), 7u);
  // The stored 500 by 300 is below the minimum, so each side is raised separately.
  EXPECT_EQ(lay::saved_window_size(), (std::pair{640.0f, 420.0f}));
  EXPECT_EQ(lay::saved_tabs(), std::nullopt);
}

// Tab b is stored before a, yet a comes first in the text, because the map is ordered by key. The
// tabs keep the order they were given in.
TEST_F(LayoutTest, WrittenDocumentGoldenBytes) {
  lay::set_panels("b", {entry("panel_trades", 99)}, std::pair{1200.5f, 800.0f});
  lay::set_panels("a", {entry("panel_quote", 0)});
  // Both tabs are named, so this call removes no panels.
  lay::set_tabs({"a", "b"}, 1);
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"tabs\": [\n    \"a\",\n    \"b\"\n  ],\n"
            "  \"active\": 1,\n"
            "  \"panels\": {\n"
            "    \"a\": [\n"
            "      {\n        \"kind\": \"panel_quote\",\n        \"x\": 10.0,\n        \"y\": 20.5,\n"
            "        \"w\": 300.0,\n        \"h\": 200.0,\n        \"group\": 0\n      }\n"
            "    ],\n"
            "    \"b\": [\n"
            "      {\n        \"kind\": \"panel_trades\",\n        \"x\": 10.0,\n        \"y\": 20.5,\n"
            "        \"w\": 300.0,\n        \"h\": 200.0,\n        \"group\": 99\n      }\n"
            "    ]\n"
            "  },\n"
            "  \"canvases\": {\n    \"b\": {\n      \"w\": 1200.5,\n      \"h\": 800.0\n    }\n  },\n"
            "  \"window_maximized\": false\n"
            "}");
  // And it reads back to the same document.
  auto doc = lay::parse(read_file(file()));
  ASSERT_TRUE(doc);
  // Reading and writing again gives the same bytes, so a load followed by a save does not alter
  // the file.
  EXPECT_EQ(lay::to_json(*doc), read_file(file()));
}

TEST_F(LayoutTest, TabsPanelsAndRenames) {
  lay::set_panels("a", {entry("panel_kline", 1)}, std::pair{800.0f, 600.0f});
  // The panels are replaced, while the canvas with a width of 0 is ignored and the earlier size
  // stays.
  lay::set_panels("a", {entry("panel_kline", 2)}, std::pair{0.0f, 800.0f});
  EXPECT_EQ(lay::canvas_size_for("a"), (std::pair{800.0f, 600.0f}));
  EXPECT_EQ((*lay::panels_for("a"))[0].group, 2);
  lay::set_panels("gone", {entry("panel_kline", 1)}, std::pair{800.0f, 600.0f});
  // The tab "gone" is not in this list, so its panels and canvas are deleted with it. The repeated
  // x sets up the rename that follows.
  lay::set_tabs({"a", "x", "x"}, 2);
  EXPECT_EQ(lay::panels_for("gone"), std::nullopt);
  EXPECT_EQ(lay::canvas_size_for("gone"), std::nullopt);
  // No panels are stored under x, so only the tab title changes, and only the first of the two.
  lay::rename_panels("x", "y");
  EXPECT_EQ(lay::saved_tabs()->first, (std::vector<std::string>{"a", "y", "x"}));
  // Here panels and canvas exist, and both have to follow the new title.
  lay::rename_panels("a", "b");
  EXPECT_EQ(lay::panels_for("a"), std::nullopt);
  EXPECT_EQ(lay::canvas_size_for("b"), (std::pair{800.0f, 600.0f}));

  // The watchlist is hidden because a market table is in the same tab, whatever their order.
  lay::set_panels("m", {entry("panel_watchlist", 1), entry("panel_market_table", 1), entry("panel_kline", 1)});
  auto list = *lay::panels_for("m");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].kind, "panel_market_table");
}

TEST_F(LayoutTest, WindowStateWritesOnlyOnRealChanges) {
  lay::note_window_state(false, 1000, 700);
  lay::persist_window_size_if_changed();
  EXPECT_EQ(lay::saved_window_size(), (std::pair{1000.0f, 700.0f}));
  // With the file gone, its presence later tells whether a save took place.
  fs::remove(file());
  // The sides differ by 0.9 and 0.8, both within the tolerance of 1.
  lay::note_window_state(false, 1000.9f, 699.2f);
  lay::persist_window_size_if_changed();
  EXPECT_FALSE(fs::exists(file()));
  lay::note_window_state(true, 1900, 1000);  // maximised: size not taken
  lay::note_window_state(true, 1, 1);
  // The saved change is the maximised flag; the size stays at the last normal one.
  lay::persist_window_size_if_changed();
  EXPECT_TRUE(lay::saved_window_maximized());
  EXPECT_EQ(lay::saved_window_size(), (std::pair{1000.0f, 700.0f}));
  lay::note_window_state(false, 0.5f, 900);  // too small: size not taken
  lay::persist_window_size_if_changed();
  // The too small size was ignored, but the flag that came in the same call was taken.
  EXPECT_FALSE(lay::saved_window_maximized());
  EXPECT_EQ(lay::saved_window_size(), (std::pair{1000.0f, 700.0f}));
}

// A write that fails is not undone, unlike one refused for its size: the new tabs keep answering
// for the rest of the run.
TEST_F(LayoutTest, FailedSaveIsLoggedAndKeptInMemory) {
  // The load has to happen before the directory exists, or it would meet the directory itself
  // instead of a missing file.
  EXPECT_EQ(lay::saved_tabs(), std::nullopt);  // loaded: no file yet
  fs::create_directories(file());              // a directory where the file should be: the rename fails
  lay::set_tabs({"a"}, 0);
  EXPECT_EQ(lay::saved_tabs()->first, std::vector<std::string>{"a"});
  EXPECT_NE(logged().find("layout.json 保存失败 step=rename"), std::string::npos);
}

// Meets every condition of the first upgrade step: the three display titles and, per tab, the
// exact kinds in order. The first tab's groups 2, 2, 2, 99 also trigger the second step, and the
// one canvas shows that sizes move with their tab.
constexpr const char* kFirstGeneration = R"({"version":1,"tabs":["行情查看","聪明钱","新标签"],"active":2,"panels":{
  "行情查看":[{"kind":"panel_market_table","x":0,"y":0,"w":1,"h":1,"group":2},
             {"kind":"panel_orderbook_live","x":0,"y":0,"w":1,"h":1,"group":2},
             {"kind":"panel_kline","x":0,"y":0,"w":1,"h":1,"group":2},
             {"kind":"panel_trades","x":0,"y":0,"w":1,"h":1,"group":99}],
  "聪明钱":[{"kind":"panel_smart_money","x":0,"y":0,"w":1,"h":1,"group":99},
           {"kind":"panel_smart_kline","x":0,"y":0,"w":1,"h":1,"group":99},
           {"kind":"panel_smart_hyperdash","x":0,"y":0,"w":1,"h":1,"group":99},
           {"kind":"panel_smart_positions","x":0,"y":0,"w":1,"h":1,"group":99}],
  "新标签":[{"kind":"panel_ai","x":0,"y":0,"w":1,"h":1,"group":0},
           {"kind":"panel_market_table","x":0,"y":0,"w":1,"h":1,"group":1},
           {"kind":"panel_kline","x":0,"y":0,"w":1,"h":1,"group":1}]},
  "canvases":{"聪明钱":{"w":1600,"h":900}}})";

// One load runs both steps: the tabs get their keys, then the trades panel, found under its new
// key, goes from group 99 to 2.
TEST_F(LayoutTest, FirstGenerationLayoutIsUpgradedAndSaved) {
  write_file(file(), kFirstGeneration);
  auto tabs = lay::saved_tabs();
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->first, (std::vector<std::string>{"tab_market_watch", "tab_smart_money", "tab_ai_research"}));
  // The active index is not touched; the third tab is still the third.
  EXPECT_EQ(tabs->second, 2u);
  EXPECT_EQ((*lay::panels_for("tab_market_watch"))[3].group, 2);
  EXPECT_EQ(lay::canvas_size_for("tab_smart_money"), (std::pair{1600.0f, 900.0f}));
  EXPECT_EQ(lay::panels_for("聪明钱"), std::nullopt);
  // Only getters were called, so the new text on disk comes from the save made during loading.
  const std::string saved = read_file(file());
  EXPECT_NE(saved.find("\"tab_ai_research\""), std::string::npos);
  EXPECT_EQ(saved.find("行情查看"), std::string::npos);
}

TEST_F(LayoutTest, NearMissesOfTheFirstGenerationStayUnchanged) {
  // One changed kind in the third tab is enough: the step asks for all three tabs to match, so the
  // first two are not renamed either.
  std::string swapped = kFirstGeneration;
  // Swap the order of two kinds in the third tab.
  swapped.replace(swapped.find("\"panel_ai\""), 10, "\"panel_xx\"");
  write_file(file(), swapped);
  EXPECT_EQ(lay::saved_tabs()->first, (std::vector<std::string>{"行情查看", "聪明钱", "新标签"}));
  // Without an upgrade the load leaves the file byte for byte as it was.
  EXPECT_EQ(read_file(file()), swapped);  // not rewritten

  lay::detail::reset_for_tests();
  // The order of kinds matches here, but the chart is in group 1, so the trades panel must stay in
  // 99.
  write_file(file(), R"({"version":1,"panels":{"tab_market_watch":[
      {"kind":"panel_market_table","x":0,"y":0,"w":1,"h":1,"group":2},
      {"kind":"panel_orderbook_live","x":0,"y":0,"w":1,"h":1,"group":2},
      {"kind":"panel_kline","x":0,"y":0,"w":1,"h":1,"group":1},
      {"kind":"panel_trades","x":0,"y":0,"w":1,"h":1,"group":99}]}})");
  EXPECT_EQ((*lay::panels_for("tab_market_watch"))[3].group, 99);
}

// The group step works without the renaming step and does not look at the version, which passes
// through as 4.
TEST_F(LayoutTest, MarketWatchGroupUpgradeAlone) {
  write_file(file(), R"({"version":4,"tabs":["tab_market_watch"],"panels":{"tab_market_watch":[
      {"kind":"panel_market_table","x":0,"y":0,"w":1,"h":1,"group":2},
      {"kind":"panel_orderbook_live","x":0,"y":0,"w":1,"h":1,"group":2},
      {"kind":"panel_kline","x":0,"y":0,"w":1,"h":1,"group":2},
      {"kind":"panel_trades","x":0,"y":0,"w":1,"h":1,"group":99}]}})");
  EXPECT_EQ((*lay::panels_for("tab_market_watch"))[3].group, 2);
  // Parses the file itself, to show that the new group was saved and not just returned from
  // memory.
  auto doc = lay::parse(read_file(file()));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->version, 4u);
  EXPECT_EQ(doc->panels["tab_market_watch"][3].group, 2);
}

}  // namespace
