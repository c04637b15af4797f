/*
 * Feeds literal Markdown to three text functions and compares the result exactly, as a whole
 * string or as byte ranges. Two tests run tables of input and expected output, where rows with
 * equal sides state what must pass through unchanged. The third pins where each hard break begins
 * and ends.
 */
#include <gtest/gtest.h>

#include <ui_markdown/compat.hpp>

TEST(MarkdownCompat, HardBreaksBecomeBrAndCodeStaysUntouched) {
  using ui_markdown::compat::normalize_for_text_view;
  const std::pair<const char*, const char*> cases[] = {
      {"a  \nb", "a<br>\nb"},
      {"a   \nb", "a<br>\nb"},
      {"a\\\nb", "a<br>\nb"},
      {"a  \r\nb", "a<br>\r\nb"},
      {"**bold**  \nnext", "**bold**<br>\nnext"},
      {"`code`  \nnext", "`code`<br>\nnext"},
      {"[a](\n/url)  \nb", "[a](\n/url)<br>\nb"},
      {"one  \ntwo  \nthree", "one<br>\ntwo<br>\nthree"},
      {"中文  \n下一行", "中文<br>\n下一行"},
      {"plain\ntext", "plain\ntext"},
      {"end of paragraph  \n\nnext", "end of paragraph  \n\nnext"},  // no break before a blank line
      {"```\ncode  \nmore\\\n```\n", "```\ncode  \nmore\\\n```\n"},
      {"    indented  \n    code\n", "    indented  \n    code\n"},
      {"`span  \nstill span`", "`span  \nstill span`"},
      {"| a |  \n|---|\n| b |\n", "| a |  \n|---|\n| b |\n"},
      {"", ""},
      {"trailing  ", "trailing  "},
  };
  for (auto [in, want] : cases) EXPECT_EQ(normalize_for_text_view(in), want) << in;
}

TEST(MarkdownCompat, BreakRangesCoverSpacesOrBackslashAndLineEnding) {
  using ui_markdown::compat::collect_break_ranges;
  using R = std::vector<std::pair<std::size_t, std::size_t>>;
  // Ranges are half-open byte offsets. In the first string the two spaces sit at 2 and 3 and the
  // newline at 4, giving {2, 5}; the backslash at 7 and its newline at 8 give {7, 9}.
  EXPECT_EQ(collect_break_ranges("ab  \ncd\\\ne"), (R{{2, 5}, {7, 9}}));
  EXPECT_EQ(collect_break_ranges("x  \r\ny"), (R{{1, 5}}));
  EXPECT_EQ(collect_break_ranges("```\na  \nb\n```"), R{});
}

TEST(MarkdownCompat, BrTagsBecomeBreaksTheTextViewKeeps) {
  using ui_markdown::compat::resolve_br_tags;
  const std::pair<const char*, const char*> cases[] = {
      {"a<br>\nb", "a\\\nb"},
      {"a<br>\r\nb", "a\\\r\nb"},
      {"a<BR/>b <br />c", "a\u2028b \u2028c"},
      {"`a<br>b`\n", "`a<br>b`\n"},
      {"```\n<br>\n```\n", "```\n<br>\n```\n"},
      {"<brx> <b>", "<brx> <b>"},
      {"no tags", "no tags"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(resolve_br_tags(in), out) << in;
  // A line ending inside a table row would end the row, so the tag becomes U+2028 here.
  EXPECT_EQ(resolve_br_tags("| h |\n|---|\n| x<br>y |\n"), "| h |\n|---|\n| x\u2028y |\n");
}
