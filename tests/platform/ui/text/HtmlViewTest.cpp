#include "platform/ui/text/HtmlView.h"

#include <gtest/gtest.h>

#include <string>

namespace ui = platform::ui;

namespace {

// The help pages' template: a list of items and a tip below, sizes in pt.
const char* kPage =
    "<html><head><meta charset=\"utf-8\"></head><body style=\"margin-top:20pt\"><style "
    "type=\"text/css\">.list{margin-left:-10pt; }.list li{color:#191919;font-size:12pt;margin-top:"
    "10pt;margin-right:0pt;line-height:20pt}.tip{color:#757575;font-size:12pt;margin-left:-15pt;"
    "margin-top:30pt;margin-right:5pt;line-height:20pt}</style><ol class=\"list\"><li>First "
    "step</li><li>Second   step\nwith more</li></ol><div class=\"tip\">%TIP%</div></body></html>";

std::string page(const std::string& tip) {
  std::string html = kPage;
  html.replace(html.find("%TIP%"), 5, tip);
  return html;
}

TEST(HtmlView, ListItemsAreNumberedAndStyledByTheSheet) {
  double height = 0;
  const auto blocks = ui::layoutHtml(page("A tip"), 320, &height);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].text, "1. First step");
  EXPECT_EQ(blocks[1].text, "2. Second step with more");  // white space collapses
  EXPECT_EQ(blocks[2].text, "A tip");
  // pt are 4/3 of a point: 12pt text, 20pt lines, items 10pt apart, the body 20pt down.
  EXPECT_DOUBLE_EQ(blocks[0].style.font.size, 16);
  EXPECT_DOUBLE_EQ(blocks[0].lineHeight, 80.0 / 3);
  EXPECT_EQ(blocks[0].style.color, ui::Color::rgb(0x19, 0x19, 0x19));
  EXPECT_EQ(blocks[2].style.color, ui::Color::rgb(0x75, 0x75, 0x75));
  EXPECT_DOUBLE_EQ(blocks[0].frame.origin.y, 80.0 / 3 + 40.0 / 3);
  // Items sit in the list's indent (a body margin of 8, a list indent of 40, less 10pt).
  EXPECT_DOUBLE_EQ(blocks[0].frame.origin.x, 8 + 40 - 40.0 / 3);
  // The tip's negative margin would put it off the page: it stays on it.
  EXPECT_GE(blocks[2].frame.origin.x, 0);
  EXPECT_GT(blocks[1].frame.origin.y, blocks[0].frame.maxY());
  EXPECT_GT(blocks[2].frame.origin.y, blocks[1].frame.maxY() + 30);
  EXPECT_GE(height, blocks[2].frame.maxY());
  // An empty tip draws nothing.
  EXPECT_EQ(ui::layoutHtml(page(""), 320, nullptr).size(), 2u);
}

TEST(HtmlView, KeepsThePageAndShowsItsTextOnly) {
  ui::HtmlView view(ui::Rect{0, 0, 320, 200});
  view.loadHTMLString(page(""), "text/html");
  EXPECT_EQ(view.html(), page(""));
  EXPECT_EQ(view.mimeType(), "text/html");
  EXPECT_EQ(view.textContent(), "1. First step\n2. Second step with more");
  // A long page scrolls.
  std::string items;
  for (int i = 0; i < 60; ++i) items += "<li>item</li>";
  view.loadHTMLString("<ol>" + items + "</ol>");
  EXPECT_GT(view.contentSize().height, 200);
}

TEST(HtmlView, HostileOrBrokenMarkupShowsWhatItCanAndRunsNothing) {
  struct Case {
    const char* what;
    std::string html;
    std::string shown;  // the blocks' text, joined by "|"
  };
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<div>";
  deep += "deep";
  const Case cases[] = {
      {"scripts, styles and objects", "<script>alert(1)</script><p>text<img src=\"http://192.0.2.1/x.png\" alt=\"[pic]\"></p>"
                                      "<style>p{color:red}</style><iframe src=\"http://192.0.2.1/\">frame</iframe>",
       "text[pic]"},
      {"unclosed tags", "<ol><li>one<li>two<p>three", "1. one|2. two|three"},
      {"not HTML at all", "just some words", "just some words"},
      {"empty", "", ""},
      {"an absurd style", "<p style=\"font-size:99999pt;line-height:-5;margin-left:1e308px\">big</p>",
       "big"},
      {"invalid UTF-8", "<p>a\xff\xfe b</p>", ""},  // shown as libxml2 recovers it: not checked
      {"nesting deeper than a page needs", deep, ""},
  };
  for (const Case& c : cases) {
    double height = -1;
    const auto blocks = ui::layoutHtml(c.html, 320, &height);
    EXPECT_GE(height, 0) << c.what;
    std::string shown;
    for (const auto& b : blocks) {
      shown += (shown.empty() ? "" : "|") + b.text;
      EXPECT_LE(b.style.font.size, 200) << c.what;
      EXPECT_GE(b.frame.origin.x, 0) << c.what;
      EXPECT_LE(b.frame.maxX(), 320.5) << c.what;
    }
    if (!c.shown.empty() || c.html.empty()) {
      EXPECT_EQ(shown, c.shown) << c.what;
    }
  }
}

}  // namespace
