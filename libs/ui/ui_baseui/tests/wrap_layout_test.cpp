// The wrapping layout under the options of its two users, against their recorded geometry:
// chips centred on their lines, and a toolbar with side margins, a least height, and hidden
// buttons that keep their place at their own size hint. For each item set, the places after
// a setGeometry at each width (hidden items keep the rect they had), the height for that
// width, and the size hints.
#include <map>
#include <string>
#include <vector>

#include <QWidget>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <ui_baseui/wrap_layout.hpp>

namespace ui_baseui {
namespace {

// A widget of a given size hint and minimum size hint.
class Sized final : public QWidget {
 public:
  // An invalid `min_hint` acts as no minimum at all, which is also what a plain QWidget without a
  // layout reports.
  Sized(QSize hint, QSize min_hint) : hint_(hint), min_hint_(min_hint) {}
  QSize sizeHint() const override { return hint_; }
  QSize minimumSizeHint() const override { return min_hint_; }

 private:
  QSize hint_, min_hint_;
};

enum class Shown { Yes, Hidden, Kept };  // Kept: hidden, its size policy retaining its size
// The item sets fill this by position, so the order of the fields matters: {60, 20, Shown::Yes,
// 30} is a 60x20 item whose minimum size hint is 30 wide. It holds sizes only and no widget, so a
// set can be laid out any number of times.
struct Item {
  int w, h;
  Shown shown = Shown::Yes;
  int min_w = -1;    // the minimum size hint's width; -1: no minimum size hint
  QSize fixed = {};  // a fixed size, when valid
};

// Centring shows in the "heights" set at width 1000: the line is 26 high, so the item of height 14
// sits (26 - 14) / 2 = 6 below the line's top, at y 13.
const WrapLayout::Options kChips{.hspacing = 6, .vspacing = 4, .line_alignment = Qt::AlignVCenter};
// Items stay at the top of their line, even where the least height of 30 exceeds the line's 26.
// With hint_one_line off, the expected size hint equals the minimum size in every toolbar case:
// the largest item minimum plus the margins, as in "min_hints" with 45 + 16 = 61.
const WrapLayout::Options kToolbar{
    .hspacing = 4, .vspacing = 4, .min_height = 30, .hidden_at_widget_hint = true, .hint_one_line = false};
constexpr int kToolbarMargin = 8;

// The host owns the layout and, once they are added, the widgets, so the raw pointers are valid
// only as long as this struct. A QWidget cannot be copied, which is why lay() fills a Laid in
// place instead of returning one.
struct Laid {
  QWidget host;
  WrapLayout* layout;
  std::vector<QWidget*> widgets;
};

void lay(Laid& l, const WrapLayout::Options& options, const std::vector<Item>& items) {
  l.layout = new WrapLayout(options, &l.host);
  // The least height is what tells the toolbar's options from the chips' here; chips get no
  // margins set.
  if (options.min_height > 0) l.layout->setContentsMargins(kToolbarMargin, 0, kToolbarMargin, 0);
  for (const Item& it : items) {
    auto* w = new Sized(QSize(it.w, it.h), it.min_w >= 0 ? QSize(it.min_w, it.h) : QSize());
    // A fixed size can differ from the size hint, and "fixed_kept" relies on that: the hidden item
    // hints 70x30 but is fixed at 50x20. Chips reserve 50x20 for it. The toolbar reserves 70x30,
    // so the next item starts at 57 + 70 + 4 = 131, while the widget itself stays 50x20, 5 px
    // below the top of its place.
    if (it.fixed.isValid()) w->setFixedSize(it.fixed);
    if (it.shown == Shown::Kept) {
      QSizePolicy sp = w->sizePolicy();
      sp.setRetainSizeWhenHidden(true);
      w->setSizePolicy(sp);
    }
    l.layout->addWidget(w);
    // The host is never shown, so an item counts as hidden only through its own hide(), not
    // because nothing is on screen.
    if (it.shown != Shown::Yes) w->hide();
    // A marker rect that the layout would not produce: a hidden item that is skipped still reports
    // -1,-1,1,1 in the record, which proves that setGeometry left it alone.
    w->setGeometry(-1, -1, 1, 1);
    l.widgets.push_back(w);
  }
}

std::string text(QSize s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }

// One line per width, "w<width> h<height>:" and each widget's rect as x,y,w,h, then the hints.
std::vector<std::string> record(const WrapLayout::Options& options, const std::vector<Item>& items) {
  std::vector<std::string> out;
  // Width 0 is narrower than every item with a width, so such items each get a line of their own
  // at their full width, as at 40 for most sets. Width 1000 holds every set on one line.
  for (int width : {0, 40, 100, 150, 250, 1000}) {
    // Fresh widgets for each width, so that no rect from the width before can pass for a result of
    // this one.
    Laid l;
    lay(l, options, items);
    const int h = l.layout->heightForWidth(width);
    // The origin is away from 0,0 so that a layout ignoring it would show up: chips start at 5,7
    // and toolbar items at 5 + 8 = 13,7. The height is the layout's own answer for this width.
    l.layout->setGeometry(QRect(5, 7, width, h));
    std::string line = "w" + std::to_string(width) + " h" + std::to_string(h) + ":";
    for (const QWidget* w : l.widgets) {
      const QRect g = w->geometry();
      line += " " + std::to_string(g.x()) + "," + std::to_string(g.y()) + "," + std::to_string(g.width()) + "," +
              std::to_string(g.height());
    }
    out.push_back(std::move(line));
  }
  // The hints come from a set that was never given a geometry, so they cannot depend on a width
  // used above. This line is the last of the seven strings in each expected list.
  Laid l;
  lay(l, options, items);
  out.push_back("hint " + text(l.layout->sizeHint()) + " min " + text(l.layout->minimumSize()));
  return out;
}

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid.
const std::map<std::string, std::vector<Item>>& item_sets() {
  static const std::map<std::string, std::vector<Item>> sets{
      {"none", {}},
      {"chips", {{60, 26}, {48, 26}, {70, 26}, {90, 26}, {36, 26}}},
      {"heights", {{30, 14}, {50, 26}, {40, 19}, {80, 26}, {20, 9}}},
      {"hidden", {{40, 22}, {56, 22, Shown::Hidden}, {64, 22}, {30, 22, Shown::Kept}, {50, 22}}},
      {"all_hidden", {{40, 22, Shown::Hidden}, {56, 22, Shown::Hidden}}},
      {"wide", {{300, 24}, {20, 24}, {400, 30}, {10, 12}}},
      {"min_hints", {{60, 20, Shown::Yes, 30}, {90, 22, Shown::Yes, 45}, {40, 20, Shown::Kept, 10}}},
      {"fixed_kept", {{40, 22}, {70, 30, Shown::Kept, -1, QSize(50, 20)}, {30, 22}}},
      // Items of no height (chips only: a tool button always has one): an empty line takes no
      // room.
      {"empty_label", {{60, 26}, {0, 0}, {0, 0}, {48, 26}}},
      {"zero_height", {{30, 0}, {200, 20}, {20, 0}, {40, 18}}},
  };
  return sets;
}

// The options are held by reference, not copied, because the failure message compares their
// address with that of kChips to name the user. A copy would make every case read as "toolbar".
struct Case {
  const WrapLayout::Options& options;
  const char* set;
  std::vector<std::string> expected;
};

// Expected texts follow from filling each line from the left until the next item and its gap no
// longer fit. "chips" at width 150: 60 + 6 + 48 = 114 fits, another 6 + 70 does not; 70 + 6 + 90 =
// 166 does not; 90 + 6 + 36 = 132 does. Three lines of 26 with two gaps of 4 make the height 86.
TEST(WrapLayout, ChipsAndToolbarKeepTheirRecordedGeometry) {
  // The application object has to exist before record() makes the first QWidget.
  qt_testing::app();
  const std::vector<Case> cases{
      {kChips, "none", {"w0 h0:", "w40 h0:", "w100 h0:", "w150 h0:", "w250 h0:", "w1000 h0:", "hint 0x0 min -1x-1"}},
      {kToolbar,
       "none",
       {"w0 h30:", "w40 h30:", "w100 h30:", "w150 h30:", "w250 h30:", "w1000 h30:", "hint 15x-1 min 15x-1"}},
      {kChips,
       "chips",
       {"w0 h146: 5,7,60,26 5,37,48,26 5,67,70,26 5,97,90,26 5,127,36,26",
        "w40 h146: 5,7,60,26 5,37,48,26 5,67,70,26 5,97,90,26 5,127,36,26",
        "w100 h146: 5,7,60,26 5,37,48,26 5,67,70,26 5,97,90,26 5,127,36,26",
        "w150 h86: 5,7,60,26 71,7,48,26 5,37,70,26 5,67,90,26 101,67,36,26",
        "w250 h56: 5,7,60,26 71,7,48,26 125,7,70,26 5,37,90,26 101,37,36,26",
        "w1000 h26: 5,7,60,26 71,7,48,26 125,7,70,26 201,7,90,26 297,7,36,26", "hint 328x26 min 90x26"}},
      {kToolbar,
       "chips",
       {"w0 h146: 13,7,60,26 13,37,48,26 13,67,70,26 13,97,90,26 13,127,36,26",
        "w40 h146: 13,7,60,26 13,37,48,26 13,67,70,26 13,97,90,26 13,127,36,26",
        "w100 h146: 13,7,60,26 13,37,48,26 13,67,70,26 13,97,90,26 13,127,36,26",
        "w150 h86: 13,7,60,26 77,7,48,26 13,37,70,26 13,67,90,26 107,67,36,26",
        "w250 h56: 13,7,60,26 77,7,48,26 129,7,70,26 13,37,90,26 107,37,36,26",
        "w1000 h30: 13,7,60,26 77,7,48,26 129,7,70,26 203,7,90,26 297,7,36,26", "hint 16x0 min 16x0"}},
      {kChips,
       "heights",
       {"w0 h110: 5,7,30,14 5,25,50,26 5,55,40,19 5,78,80,26 5,108,20,9",
        "w40 h110: 5,7,30,14 5,25,50,26 5,55,40,19 5,78,80,26 5,108,20,9",
        "w100 h92: 5,13,30,14 41,7,50,26 5,37,40,19 5,60,80,26 5,90,20,9",
        "w150 h56: 5,13,30,14 41,7,50,26 97,10,40,19 5,37,80,26 91,45,20,9",
        "w250 h26: 5,13,30,14 41,7,50,26 97,10,40,19 143,7,80,26 229,15,20,9",
        "w1000 h26: 5,13,30,14 41,7,50,26 97,10,40,19 143,7,80,26 229,15,20,9", "hint 244x26 min 80x26"}},
      {kToolbar,
       "heights",
       {"w0 h110: 13,7,30,14 13,25,50,26 13,55,40,19 13,78,80,26 13,108,20,9",
        "w40 h110: 13,7,30,14 13,25,50,26 13,55,40,19 13,78,80,26 13,108,20,9",
        "w100 h92: 13,7,30,14 47,7,50,26 13,37,40,19 13,60,80,26 13,90,20,9",
        "w150 h56: 13,7,30,14 47,7,50,26 101,7,40,19 13,37,80,26 97,37,20,9",
        "w250 h39: 13,7,30,14 47,7,50,26 101,7,40,19 145,7,80,26 13,37,20,9",
        "w1000 h30: 13,7,30,14 47,7,50,26 101,7,40,19 145,7,80,26 229,7,20,9", "hint 16x0 min 16x0"}},
      {kChips,
       "hidden",
       {"w0 h100: 5,7,40,22 -1,-1,1,1 5,33,64,22 5,59,30,22 5,85,50,22",
        "w40 h100: 5,7,40,22 -1,-1,1,1 5,33,64,22 5,59,30,22 5,85,50,22",
        "w100 h74: 5,7,40,22 -1,-1,1,1 5,33,64,22 75,33,30,22 5,59,50,22",
        "w150 h48: 5,7,40,22 -1,-1,1,1 51,7,64,22 121,7,30,22 5,33,50,22",
        "w250 h22: 5,7,40,22 -1,-1,1,1 51,7,64,22 121,7,30,22 157,7,50,22",
        "w1000 h22: 5,7,40,22 -1,-1,1,1 51,7,64,22 121,7,30,22 157,7,50,22", "hint 202x22 min 64x22"}},
      {kToolbar,
       "hidden",
       {"w0 h100: 13,7,40,22 -1,-1,1,1 13,33,64,22 13,59,30,22 13,85,50,22",
        "w40 h100: 13,7,40,22 -1,-1,1,1 13,33,64,22 13,59,30,22 13,85,50,22",
        "w100 h74: 13,7,40,22 -1,-1,1,1 13,33,64,22 13,59,30,22 47,59,50,22",
        "w150 h48: 13,7,40,22 -1,-1,1,1 57,7,64,22 13,33,30,22 47,33,50,22",
        "w250 h30: 13,7,40,22 -1,-1,1,1 57,7,64,22 125,7,30,22 159,7,50,22",
        "w1000 h30: 13,7,40,22 -1,-1,1,1 57,7,64,22 125,7,30,22 159,7,50,22", "hint 16x0 min 16x0"}},
      {kChips,
       "all_hidden",
       {"w0 h0: -1,-1,1,1 -1,-1,1,1", "w40 h0: -1,-1,1,1 -1,-1,1,1", "w100 h0: -1,-1,1,1 -1,-1,1,1",
        "w150 h0: -1,-1,1,1 -1,-1,1,1", "w250 h0: -1,-1,1,1 -1,-1,1,1", "w1000 h0: -1,-1,1,1 -1,-1,1,1",
        "hint 0x0 min -1x-1"}},
      {kToolbar,
       "all_hidden",
       {"w0 h30: -1,-1,1,1 -1,-1,1,1", "w40 h30: -1,-1,1,1 -1,-1,1,1", "w100 h30: -1,-1,1,1 -1,-1,1,1",
        "w150 h30: -1,-1,1,1 -1,-1,1,1", "w250 h30: -1,-1,1,1 -1,-1,1,1", "w1000 h30: -1,-1,1,1 -1,-1,1,1",
        "hint 16x0 min 16x0"}},
      {kChips,
       "wide",
       {"w0 h102: 5,7,300,24 5,35,20,24 5,63,400,30 5,97,10,12",
        "w40 h102: 5,7,300,24 5,35,20,24 5,63,400,30 5,97,10,12",
        "w100 h102: 5,7,300,24 5,35,20,24 5,63,400,30 5,97,10,12",
        "w150 h102: 5,7,300,24 5,35,20,24 5,63,400,30 5,97,10,12",
        "w250 h102: 5,7,300,24 5,35,20,24 5,63,400,30 5,97,10,12",
        "w1000 h30: 5,10,300,24 311,10,20,24 337,7,400,30 743,16,10,12", "hint 748x30 min 400x30"}},
      {kToolbar,
       "wide",
       {"w0 h102: 13,7,300,24 13,35,20,24 13,63,400,30 13,97,10,12",
        "w40 h102: 13,7,300,24 13,35,20,24 13,63,400,30 13,97,10,12",
        "w100 h102: 13,7,300,24 13,35,20,24 13,63,400,30 13,97,10,12",
        "w150 h102: 13,7,300,24 13,35,20,24 13,63,400,30 13,97,10,12",
        "w250 h102: 13,7,300,24 13,35,20,24 13,63,400,30 13,97,10,12",
        "w1000 h30: 13,7,300,24 317,7,20,24 341,7,400,30 745,7,10,12", "hint 16x0 min 16x0"}},
      {kChips,
       "min_hints",
       {"w0 h70: 5,7,60,20 5,31,90,22 5,57,40,20", "w40 h70: 5,7,60,20 5,31,90,22 5,57,40,20",
        "w100 h70: 5,7,60,20 5,31,90,22 5,57,40,20", "w150 h46: 5,7,60,20 5,31,90,22 101,32,40,20",
        "w250 h22: 5,8,60,20 71,7,90,22 167,8,40,20", "w1000 h22: 5,8,60,20 71,7,90,22 167,8,40,20",
        "hint 202x22 min 90x22"}},
      {kToolbar,
       "min_hints",
       {"w0 h70: 13,7,60,20 13,31,90,22 13,57,40,20", "w40 h70: 13,7,60,20 13,31,90,22 13,57,40,20",
        "w100 h70: 13,7,60,20 13,31,90,22 13,57,40,20", "w150 h46: 13,7,60,20 13,31,90,22 107,31,40,20",
        "w250 h30: 13,7,60,20 77,7,90,22 171,7,40,20", "w1000 h30: 13,7,60,20 77,7,90,22 171,7,40,20",
        "hint 61x22 min 61x22"}},
      {kChips,
       "fixed_kept",
       {"w0 h72: 5,7,40,22 5,33,50,20 5,57,30,22", "w40 h72: 5,7,40,22 5,33,50,20 5,57,30,22",
        "w100 h48: 5,7,40,22 51,8,50,20 5,33,30,22", "w150 h22: 5,7,40,22 51,8,50,20 107,7,30,22",
        "w250 h22: 5,7,40,22 51,8,50,20 107,7,30,22", "w1000 h22: 5,7,40,22 51,8,50,20 107,7,30,22",
        "hint 132x22 min 50x22"}},
      {kToolbar,
       "fixed_kept",
       {"w0 h82: 13,7,40,22 13,38,50,20 13,67,30,22", "w40 h82: 13,7,40,22 13,38,50,20 13,67,30,22",
        "w100 h82: 13,7,40,22 13,38,50,20 13,67,30,22", "w150 h56: 13,7,40,22 57,12,50,20 13,41,30,22",
        "w250 h30: 13,7,40,22 57,12,50,20 131,7,30,22", "w1000 h30: 13,7,40,22 57,12,50,20 131,7,30,22",
        "hint 66x20 min 66x20"}},
      {kChips,
       "empty_label",
       {"w0 h56: 5,7,60,26 5,37,0,0 5,37,0,0 5,37,48,26", "w40 h56: 5,7,60,26 5,37,0,0 11,37,0,0 5,37,48,26",
        "w100 h56: 5,7,60,26 71,20,0,0 77,20,0,0 5,37,48,26", "w150 h26: 5,7,60,26 71,20,0,0 77,20,0,0 83,7,48,26",
        "w250 h26: 5,7,60,26 71,20,0,0 77,20,0,0 83,7,48,26", "w1000 h26: 5,7,60,26 71,20,0,0 77,20,0,0 83,7,48,26",
        "hint 126x26 min 60x26"}},
      {kChips,
       "zero_height",
       {"w0 h42: 5,7,30,0 5,7,200,20 5,31,20,0 5,31,40,18", "w40 h42: 5,7,30,0 5,7,200,20 5,31,20,0 5,31,40,18",
        "w100 h42: 5,7,30,0 5,7,200,20 5,40,20,0 31,31,40,18", "w150 h42: 5,7,30,0 5,7,200,20 5,40,20,0 31,31,40,18",
        "w250 h42: 5,17,30,0 41,7,200,20 5,40,20,0 31,31,40,18",
        "w1000 h20: 5,17,30,0 41,7,200,20 247,17,20,0 273,8,40,18", "hint 308x20 min 200x20"}},
  };
  // A mismatch does not stop the loop, so one run reports every differing case. A set name missing
  // from the map makes at() throw.
  for (const Case& c : cases) {
    const auto got = record(c.options, item_sets().at(c.set));
    EXPECT_EQ(got, c.expected) << (&c.options == &kChips ? "chips " : "toolbar ") << c.set;
  }
}

}  // namespace
}  // namespace ui_baseui
