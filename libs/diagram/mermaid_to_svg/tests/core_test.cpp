// Entry, front matter, themes, number forms, escaping, text width and wrapping.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mermaid_to_svg/config.hpp>
#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <mermaid_to_svg/theme.hpp>
#include <unicode_text/unicode_text.hpp>

namespace {

using mermaid_to_svg::config::parse_mermaid_frontmatter;
using mermaid_to_svg::config::RenderConfig;
using mermaid_to_svg::text_wrap::Line;
using mermaid_to_svg::text_wrap::wrap_text_lines;
using mermaid_to_svg::theme::MermaidTheme;

// Success gives the fixed text "<svg>", which matches none of the expected messages, so a diagram
// that is drawn by mistake fails the comparison legibly.
std::string error_text(std::string_view text) {
  const auto r = mermaid_to_svg::render_mermaid_to_svg(text);
  return r ? std::string("<svg>") : r.error().to_string();
}

}  // namespace

// Only a parse error shows its line; the other kinds put their message after a fixed prefix, and
// their line is left at 0 here.
TEST(MermaidEntry, ErrorDisplayTexts) {
  using K = mermaid_to_svg::error::MermaidError::Kind;
  const struct {
    mermaid_to_svg::error::MermaidError e;
    const char* text;
  } cases[] = {
      {{K::ParseError, "x", 3}, "Parse error at line 3: x"},
      {{K::InvalidDirection, "Q", 0}, "Invalid graph direction: Q"},
      {{K::InvalidNodeShape, "s", 0}, "Invalid node shape: s"},
      {{K::DotGeneration, "d", 0}, "DOT generation error: d"},
      {{K::SvgRendering, "r", 0}, "SVG rendering error: r"},
      {{K::UnsupportedDiagram, "pie", 0}, "Unsupported diagram type: pie"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.to_string(), c.text);
}

// The first word decides, without regard to case, and only a space ends it: "Mermaid  x" passes,
// but "mermaid\tx" and " mermaid" do not.
TEST(MermaidEntry, FenceLanguageNamesADiagram) {
  const struct {
    const char* lang;
    bool diagram;
  } cases[] = {{"mermaid", true},     {"MERMAID", true},   {"Mermaid  x", true},
               {"mermaid\tx", false}, {" mermaid", false}, {"mermaid-x", false},
               {"", false},           {"mermai", false},   {"mermaidx", false}};
  for (const auto& c : cases) EXPECT_EQ(mermaid_to_svg::is_mermaid_diagram(c.lang), c.diagram) << c.lang;
}

// The keyword is compared as a whole word, so "classDiagram-v2" is not taken for "classDiagram"
// with something after it.
TEST(MermaidEntry, KindsNotDrawnYetNameTheirKeyword) {
  // Leading blanks are dropped and the keyword ends at the next blank, so the trailing "x" and the
  // second line do not reach the message.
  EXPECT_EQ(error_text("  flowchart-elk  x\n\"a\": 1"), "Unsupported diagram type: flowchart-elk");
  EXPECT_EQ(error_text("%% note\n\nclassDiagram-v2\nA <|-- B"), "Unsupported diagram type: classDiagram-v2");
  // The three front matter lines are taken off before the keyword is looked for; otherwise "---"
  // would be the first word.
  EXPECT_EQ(error_text("---\ntitle: x\n---\nflowchart-elk\n"), "Unsupported diagram type: flowchart-elk");
}

TEST(MermaidEntry, OversizedInputIsRefused) {
  // One byte over the limit. The text holds no known keyword either, so getting the length message
  // shows that the size is tested first.
  const std::string big(mermaid_to_svg::limits::kMaxInputBytes + 1, 'a');
  EXPECT_EQ(error_text(big), "Parse error at line 1: Diagram text is longer than 1048576 bytes");
}

// Front matter needs an opening line of three dashes before any other text but blank lines, and a
// closing one. The dashes may have blanks around them, as in "  ---  ". If either line is lacking,
// the text is passed on unchanged.
TEST(MermaidFrontMatter, SplitsBody) {
  const struct {
    const char* text;
    const char* body;
  } cases[] = {
      {"graph TD\nA-->B", "graph TD\nA-->B"},
      {"---\ngraph TD", "---\ngraph TD"},                                // never closed: all body
      {"%%\n---\nx: 1\n---\ngraph TD", "%%\n---\nx: 1\n---\ngraph TD"},  // comment first: no front matter
      {"---\n---\ngraph TD\nA-->B", "graph TD\nA-->B"},
      {"\n\n  ---  \na: 1\n ---\nbody", "body"},
      {"---\na: [\n---\nbody\n", "body\n"},  // unreadable YAML: body still split
      {"---\na: 1\n---", ""},
  };
  for (const auto& c : cases) {
    const auto p = parse_mermaid_frontmatter(c.text);
    EXPECT_EQ(p.body, c.body) << c.text;
  }
  // YAML that cannot be read leaves each setting at its default instead of raising an error, so
  // the diagram can still be drawn.
  EXPECT_EQ(parse_mermaid_frontmatter("---\na: [\n---\nbody\n").config, RenderConfig{});
}

TEST(MermaidFrontMatter, ReadsSettings) {
  // Wraps the settings in a complete front matter with a small body, so that each check below
  // states only the YAML it is about.
  const auto cfg = [](std::string yaml) {
    return parse_mermaid_frontmatter("---\n" + yaml + "\n---\ngraph TD").config;
  };
  EXPECT_EQ(cfg("config:\n  flowchart:\n    nodeSpacing: 80").node_spacing, 80u);
  // A quoted number is read like a bare one, and a leading plus sign is allowed as well.
  EXPECT_EQ(cfg("config:\n  flowchart:\n    nodeSpacing: \"80\"").node_spacing, 80u);
  EXPECT_EQ(cfg("config:\n  flowchart:\n    nodeSpacing: \"+80\"").node_spacing, 80u);
  // Spacings are whole numbers from 0 to 4294967295, the range of 32 unsigned bits. Fractions,
  // exponents, signs below zero, units and the first value past the range all leave the setting
  // absent; nothing is rounded or clamped.
  for (const char* bad : {"80.5", "-1", "\"80px\"", "1e3", "\"\"", "true", "4294967296"}) {
    EXPECT_EQ(cfg(std::string("config:\n  flowchart:\n    nodeSpacing: ") + bad).node_spacing, std::nullopt) << bad;
  }
  EXPECT_EQ(cfg("config:\n  flowchart:\n    nodeSpacing: 4294967295").node_spacing, 4294967295u);
  // The font size is kept as text, whether written as a number or a string; font_size_value turns
  // it into pixels later.
  EXPECT_EQ(cfg("config:\n  fontSize: 20").font_size, "20");
  EXPECT_EQ(cfg("config:\n  fontSize: \"20px\"").font_size, "20px");
  // A scalar that looks like a boolean is kept as its text, while the YAML null "~" on the next
  // check counts as not set.
  EXPECT_EQ(cfg("config:\n  fontFamily: true").font_family, "true");
  EXPECT_EQ(cfg("config:\n  fontFamily: ~").font_family, std::nullopt);
  // Compares the whole configuration, so a value stored in the wrong field would show too, not
  // just a missing one.
  EXPECT_EQ(cfg("config:\n  flowchart:\n    curve: linear\n    padding: 4\n    rankSpacing: 9\n    wrappingWidth: 99"),
            (RenderConfig{.flowchart_curve = "linear", .rank_spacing = 9, .padding = 4, .wrapping_width = 99}));
  EXPECT_EQ(cfg("theme: dark").theme, std::nullopt);  // only under config
  // A "config" that is no mapping, or a document that is a list, yields the defaults instead of an
  // error.
  EXPECT_EQ(cfg("config: 5"), RenderConfig{});
  EXPECT_EQ(cfg("- a\n- b"), RenderConfig{});
  // Deeply nested or huge front matter is not read at all.
  std::string deep = "config: {fontSize: 20, x: " + std::string(200, '[') + std::string(200, ']') + "}";
  // fontSize comes before the 200 nested brackets, so equality with the defaults proves that
  // nothing was kept from the readable beginning.
  EXPECT_EQ(cfg(deep), RenderConfig{});
  std::string huge = "config:\n  fontSize: 20\n#" + std::string(70000, 'x');
  // The bulk is a YAML comment and would be harmless to parse; it is the size of some 70000 bytes
  // alone that has the settings dropped.
  EXPECT_EQ(cfg(huge), RenderConfig{});
}

// Accepts a positive finite number with at most one lower-case "px" after it and blanks around
// either. The rest falls back to 16, including "1e400", which is too large for a double, and
// "14pxpx", which has the unit twice.
TEST(MermaidFrontMatter, FontSizeValue) {
  using mermaid_to_svg::config::font_size_value;
  const struct {
    std::optional<std::string> text;
    double value;
  } cases[] = {{std::nullopt, 16}, {"14px", 14}, {"14", 14},    {" 14 px ", 14}, {"14PX", 16}, {"0", 16},
               {"-3", 16},         {"inf", 16},  {"1e400", 16}, {"14pxpx", 16},  {"abc", 16},  {"20.5", 20.5}};
  for (const auto& c : cases) EXPECT_EQ(font_size_value(c.text), c.value) << c.text.value_or("<none>");
}

// An empty result means the front matter chooses no theme, which is different from choosing the
// light one; the caller has to tell the two apart.
TEST(MermaidThemes, PalettesAliasesAndFrontMatter) {
  const auto theme_of = [](std::string yaml) {
    return parse_mermaid_frontmatter("---\n" + yaml + "\n---\ngraph TD").config.to_mermaid_theme();
  };
  // Theme names are matched exactly, so "Dark" is unknown and does not select the dark palette.
  EXPECT_EQ(theme_of("config:\n  theme: Dark"), std::nullopt);
  EXPECT_EQ(theme_of("config:\n  theme: base"), MermaidTheme::light());
  EXPECT_EQ(theme_of("config:\n  theme: forest"), MermaidTheme::forest());
  // Variables without a theme name start from the light palette and replace just the fields they
  // name.
  auto red = MermaidTheme::light();
  red.primary_color = "#ff0000";
  EXPECT_EQ(theme_of("config:\n  themeVariables: {primaryColor: \"#ff0000\"}"), red);
  auto later = MermaidTheme::dark();
  later.primary_color = "blue";
  // Of these four keys only primaryColor shows in the result. It prevails over mainBkg although
  // that stands first, the lower-case spelling is not the same key, and secondaryColor changes
  // nothing.
  EXPECT_EQ(theme_of("config:\n  theme: dark\n  themeVariables: {mainBkg: red, primaryColor: blue, primarycolor: x, "
                     "secondaryColor: y}"),
            later);
  // A value that is not a colour counts as absent.
  EXPECT_EQ(theme_of("config:\n  themeVariables: {lineColor: 12}"), std::nullopt);
  EXPECT_EQ(theme_of("config:\n  themeVariables: {primaryColor: 'red\" onload=\"x'}"), std::nullopt);
  mermaid_to_svg::theme::MermaidThemeVariables none;
  auto light = MermaidTheme::light();
  // Applying variables of which none is set must leave the palette as it was.
  none.apply_to(light);
  EXPECT_EQ(light, MermaidTheme::light());
  EXPECT_EQ(MermaidTheme::dark().primary_text_color, "#ffffff");
  EXPECT_EQ(MermaidTheme::neutral().cluster_border, "#999999");
}

// Accepts hex colours of 3, 4, 6 or 8 digits, known colour names in either case, and rgb or hsl
// functions, with or without the "a", holding three or four numbers. A "deg" unit is allowed on a
// hue but not inside rgb.
TEST(MermaidThemes, OnlyColoursPassTheColourFilter) {
  const struct {
    std::string text;
    bool colour;
  } cases[] = {
      {"#fff", true},
      {"#FFFA", true},
      {"#12ab34", true},
      {"#12ab34cc", true},
      {"#12ab3", false},
      {"#ggg", false},
      {"#", false},
      {"red", true},
      {"RebeccaPurple", true},
      {"transparent", true},
      {"notacolour", false},
      {"12", false},
      {"a-b+c/d", false},
      {"rgb(1, 2, 3)", true},
      {"RGB(10%,20%,30%)", true},
      {"rgba(232,232,232,0.8)", true},
      {"rgb(1 2 3 / .5)", true},
      {"hsl(80, 100%, 56.2%)", true},
      {"hsla(120deg, 50%, 50%, 0.3)", true},
      {"hsl(1e2, 50%, 50%)", true},
      {"rgb(1, 2)", false},
      {"rgb(1, 2, 3, 4, 5)", false},
      {"rgb(a, b, c)", false},
      {"rgb(1, 2, 3) x", false},
      {"rgb(1,2,3deg)", false},
      {"cmyk(1, 2, 3, 4)", false},
      {"expression(alert(1))", false},
      {"url(#x)", false},
      {"url('x')", false},
      {"", false},
      {"red\"", false},
      {"a<b", false},
      {"x;y", false},
      {"caf\xC3\xA9", false},
      {"a&b", false},
      {std::string(60, ' ') + "red", true},
      {std::string(62, ' ') + "red", false},  // longer than 64 bytes
  };
  // The last two cases mark the length limit: 60 blanks and "red" are 63 bytes and pass, 62 blanks
  // make 65 and fail, although the colour itself is the same.
  for (const auto& c : cases) EXPECT_EQ(mermaid_to_svg::theme::is_safe_colour(c.text), c.colour) << c.text;

  // Starts from the dark palette so that replaced fields, which take light values, can be told
  // from the untouched ones.
  auto t = MermaidTheme::dark();
  t.background = "x\" onload=\"y";
  t.line_color = "url(#evil)";
  t.edge_label_background = "expression(1)";
  auto expect = MermaidTheme::dark();
  expect.background = MermaidTheme::light().background;
  expect.line_color = MermaidTheme::light().line_color;
  // A refused edge label background takes the light palette's general background colour, unlike
  // the other two, which take their own field from it.
  expect.edge_label_background = MermaidTheme::light().background;
  // The comparison covers the whole theme, so it also proves that the good dark colours are left
  // alone.
  EXPECT_EQ(mermaid_to_svg::theme::safe_theme(t), expect);
}

// plain() writes as many digits as are needed to read the same value back and uses no exponent,
// hence "0.0000001" for 1e-7. The sign of negative zero is kept.
TEST(MermaidSvgText, NumberForms) {
  using mermaid_to_svg::svg_text::fixed;
  using mermaid_to_svg::svg_text::plain;
  const struct {
    double v;
    const char* text;
  } plains[] = {{16, "16"},
                {0.8, "0.8"},
                {316.5, "316.5"},
                {196.66666666666666, "196.66666666666666"},
                {-200, "-200"},
                {-0.0, "-0"},
                {1e-7, "0.0000001"},
                {std::nan(""), "NaN"},
                {std::numeric_limits<double>::infinity(), "inf"},
                {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const auto& c : plains) EXPECT_EQ(plain(c.v), c.text);
  // Exact halves go to the even digit: 0.25 becomes 0.2, and 2.25 below becomes 2.2. Both are
  // exact in binary, so these are true ties.
  EXPECT_EQ(fixed(0.25, 1), "0.2");
  EXPECT_EQ(fixed(0.35, 1), "0.3");  // 0.35 is a little below .35 in binary
  // The sign survives although the digits round to zero, so expected strings in the diagrams may
  // hold "-0.0".
  EXPECT_EQ(fixed(-0.04, 1), "-0.0");
  EXPECT_EQ(fixed(512, 4), "512.0000");
  EXPECT_EQ(fixed(2.25, 1), "2.2");
  EXPECT_EQ(fixed(96, 1), "96.0");
}

TEST(MermaidSvgText, EscapingAndSanitizing) {
  using mermaid_to_svg::svg_text::Apostrophe;
  using mermaid_to_svg::svg_text::escape_xml;
  EXPECT_EQ(escape_xml("a'b", Apostrophe::Numeric), "a&#39;b");
  EXPECT_EQ(escape_xml("a'b", Apostrophe::Named), "a&apos;b");
  EXPECT_EQ(escape_xml("a'b", Apostrophe::Kept), "a'b");
  // An ampersand is escaped even where it already begins an entity, so "&amp;" turns into
  // "&amp;amp;". Text must therefore be escaped exactly once.
  EXPECT_EQ(escape_xml("<&amp;\">", Apostrophe::Numeric), "&lt;&amp;amp;&quot;&gt;");
  // The tab is kept, while 0x01, the invalid byte 0xFF and the encoded U+FFFF, which XML does not
  // allow, each become one U+FFFD. The three bytes of U+FFFF count as one character.
  EXPECT_EQ(escape_xml(std::string("a\x01\tb\xFF\xEF\xBF\xBF", 8), Apostrophe::Numeric),
            "a\xEF\xBF\xBD\tb\xEF\xBF\xBD\xEF\xBF\xBD");
  // The length is given because the text holds a zero byte, which would otherwise end it. 0xC0
  // 0x80 is an overlong form and gives two replacement characters. The expected literal is split
  // before "b", since a hex escape would take that letter as another digit.
  EXPECT_EQ(mermaid_to_svg::svg_text::sanitize_utf8(std::string("a\0b\xC0\x80\xE4\xB8\xAD", 8)),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\xE4\xB8\xAD");
}

// Plain ASCII takes a short way round the character properties; it must count exactly as the
// full rule does, and text with any other byte must still go the full way.
TEST(MermaidTextWrap, AsciiWidthsMatchTheFullRule) {
  using mermaid_to_svg::text_wrap::display_width_units;
  // "\r\r\n\n\r" counts 4: a return, a return with its line feed as one, a line feed and a return.
  // The cases with bytes above 0x7F are there to show that a digit next to such bytes is not
  // counted by the short way on its own.
  const struct {
    std::string text;
    double width;
  } cases[] = {
      {"12-79ad076", 10},
      {"a\r\nb", 3},  // a line feed after a carriage return counts nothing
      {"\r\r\n\n\r", 4},
      {std::string("\0\x01\x7f\t", 4), 4},  // controls count one each
      {"#*0", 3},                           // keycap bases are emoji, but narrow
      {"1\xEF\xB8\x8F", 1},                 // a digit before the emoji selector stays narrow
      {"\xE5\xAD\x97x", 3},
      {"\xF0\x9F\x91\x8D\xE2\x80\x8D"
       "1",
       2},  // a digit joined to an emoji adds nothing
      {"\xFF\r\n", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_width_units(c.text), c.width) << c.text;
    // Ties the short way to the library's own answer as well as to the number in the table, so an
    // error in the table cannot hide a difference between the two.
    EXPECT_EQ(display_width_units(c.text), static_cast<double>(unicode_text::display_width(c.text))) << c.text;
  }
}

TEST(MermaidTextWrap, WidthsAndLines) {
  using mermaid_to_svg::text_wrap::display_width_units;
  using mermaid_to_svg::text_wrap::line_width_words;
  std::string cjk;
  for (int i = 0; i < 20; ++i) cjk += "\xE5\xAD\x97";
  EXPECT_EQ(display_width_units(cjk), 40);
  EXPECT_EQ(display_width_units(""), 0);
  // Three cells, one for the space between the words and three more: 7 * 8 = 56.
  EXPECT_EQ(line_width_words({"aaa", "bbb"}, 8), 56);
  EXPECT_EQ(line_width_words({}, 8), 0);
  EXPECT_EQ(line_width_words({""}, 8), 0);

  const double inf = std::numeric_limits<double>::infinity();
  // Thirty cells of 8 are 240, over the limit of 200 but under five times it, so this word gets a
  // line to itself and is not cut.
  const std::string thirty(30, 'x');
  // Joined by a slash these make 200 cells, 1600 units against a cutting limit of 5 * 200 = 1000.
  // The cut goes after the slash, since the first part with it is 100 cells, or 800 units.
  const std::string long_a(99, 'a'), long_b(100, 'b');
  // An empty text has no lines at all, but an empty line inside or at the end of a text is kept as
  // a line with one empty word. Runs of blanks between words vanish. An infinite or NaN limit
  // turns wrapping off, so 300 letters stay whole.
  const struct {
    std::string text;
    double max;
    std::vector<Line> lines;
  } cases[] = {
      {"", 200, {}},
      {"aaa bbb", 200, {{"aaa", "bbb"}}},
      {"a\n\nb", 200, {{"a"}, {""}, {"b"}}},
      {"x\n", 200, {{"x"}, {""}}},
      {"  a   b  \n c", 200, {{"a", "b"}, {"c"}}},
      {thirty + " y", 200, {{thirty}, {"y"}}},
      {"aaaa bbbb cccc", 80, {{"aaaa", "bbbb"}, {"cccc"}}},
      {long_a + "/" + long_b, 200, {{long_a + "/"}, {long_b}}},
      {std::string(300, 'z'), inf, {{std::string(300, 'z')}}},
      {std::string(300, 'z'), std::nan(""), {{std::string(300, 'z')}}},
      {cjk + cjk, 10, {}},  // filled below: cut by clusters
  };
  for (const auto& c : cases) {
    // The cut ideographs have an empty placeholder in the table and are checked separately below.
    if (c.max == 10) continue;
    EXPECT_EQ(wrap_text_lines(c.text, c.max, 8), c.lines) << c.text;
  }
  // 40 ideographs, 16 units each, limit 5 * 10 = 50: three clusters per line.
  const auto cut = wrap_text_lines(cjk + cjk, 10, 8);
  // Forty ideographs at three a line are 13 full lines and one left over, which the check on the
  // last line confirms. ASSERT is needed because index 13 is read next.
  ASSERT_EQ(cut.size(), 14u);
  EXPECT_EQ(cut[0], Line{"\xE5\xAD\x97\xE5\xAD\x97\xE5\xAD\x97"});
  EXPECT_EQ(cut[13], Line{"\xE5\xAD\x97"});
  // A limit of zero still makes progress: one cluster a line.
  EXPECT_EQ(wrap_text_lines("abc", 0, 8), (std::vector<Line>{{"a"}, {"b"}, {"c"}}));
}

TEST(MermaidTextWrap, LongWordCutsInLinearTime) {
  // A megabyte word at a tiny limit: one cluster per line, without re-splitting the rest.
  const std::string word(200000, 'q');
  // The cutting limit is 5 * 1 = 5, less than one letter of 8, so each letter still goes out
  // alone. Work that grew with the square of the length would show as a very long run, as no time
  // is measured.
  const auto lines = wrap_text_lines(word, 1, 8);
  EXPECT_EQ(lines.size(), 200000u);
}
