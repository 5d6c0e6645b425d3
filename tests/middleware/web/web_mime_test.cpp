// URL patterns and page templates: the wildcard table, dispatch by the last
// path component in row order, and template expansion into the 1024-byte
// output buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "middleware/web/web_mime.h"
#include "support/board_fixture.h"

namespace {

// Checks pattern matching, the choice of a handler row for a path, and the expansion of a template
// file, mostly from tables of input and expected result. The handlers and the output callback
// don't act on a request: they record their arguments in g_calls and g_out and return g_result or
// g_outResult, which the tests set to play success or failure. Since these variables outlive a
// test, each run clears the records first and a changed result must be put back.
TEST(WebWildcardTest, PatternTable) {
  struct Case {
    const char* pattern;
    const char* text;
    u32 match;
  } cases[] = {
      {"*.ts", "x.ts", 1},       {"*.ts", ".ts", 1},        {"*.ts", "x.TS", 0},      {"*.ts", "x.ts2", 0},
      {"a?c", "abc", 1},         {"a?c", "ac", 0},          {"a?c", "abbc", 0},       {"**", "", 1},
      {"**", "any/thing", 1},    {"*", "", 1},              {"*", "a/b", 0},          {"DCIM/*", "a.mp4", 0},
      {"*/*.mp4", "d/a.mp4", 1}, {"**.mp4", "d/e/a.mp4", 1}, {"*.mp4", "d/a.mp4", 0}, {"cmd.cgi", "cmd.cgi", 1},
      {"cmd.cgi", "cmd.cgix", 0}, {"", "", 1},              {"", "x", 0},             {"a*b*c", "axxbyyc", 1},
      {"a*b*c", "axxbyy", 0},    {"?", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.match, QMW_WEB_WildcardMatch(c.pattern, static_cast<u32>(strlen(c.pattern)), c.text))
        << c.pattern << " vs " << c.text;
  }
  // Only the first length characters of the pattern count.
  EXPECT_EQ(1u, QMW_WEB_WildcardMatch("*.jpg|*.png", 5, "a.jpg"));
  // Five characters of the pattern are "*.jpg", so the "*.png" alternative lies beyond the length
  // and must not match.
  EXPECT_EQ(0u, QMW_WEB_WildcardMatch("*.jpg|*.png", 5, "a.png"));
  EXPECT_EQ(0u, QMW_WEB_WildcardMatch(nullptr, 1, "a"));
}

std::vector<std::pair<int, u32>> g_calls;
u32 g_result = 0;
// One instance per table row: N is recorded with the connection, so a test can tell which row ran.
template <int N>
u32 Handler(u32 connection) {
  g_calls.emplace_back(N, connection);
  return g_result;
}

// Row order matters: "cmd.cgi" also matches "*.cgi" and must come first to reach handler 4. The
// leading "|" gives row 6 an empty alternative, and the null row ends the table.
const QMW_WEB_S_MIME_HANDLER kTable[] = {
    {"login.html", Handler<1>},
    {"*.jpg|*.JPG|*.JPEG|*.jpeg|*.gif|*.ico|*.png", Handler<2>},
    {"*.ts|*.m3u8|*.mp4|*.mov", Handler<3>},
    {"cmd.cgi", Handler<4>},
    {"*.cgi", Handler<5>},
    {"|empty", Handler<6>},
    {nullptr, nullptr},
};

TEST(WebDispatchTest, LastComponentChoosesTheFirstMatchingRow) {
  // A handler of 0 means that no row may run. "DCIM/100photo/A.JPEG" is reduced to "A.JPEG" and
  // hits row 2, while "x.Jpg" fits no row because case counts.
  struct Case {
    const char* path;
    u32 rc;
    int handler;
  } cases[] = {
      {"login.html", 0, 1},
      {"DCIM/200video/a.mp4", 0, 3},
      {"DCIM/100photo/A.JPEG", 0, 2},
      {"x.Jpg", 0x1b00000e, 0},
      {"cmd.cgi", 0, 4},
      {"deep/dir/cmd.cgi", 0, 4},
      {"other.cgi", 0, 5},
      {"dir/", 0, 6},  // an empty name matches only an empty alternative
      {"", 0, 6},
      {"empty", 0, 6},
      {"DCIM", 0x1b00000e, 0},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    g_result = 0;
    EXPECT_EQ(c.rc, QMW_WEB_MimeDispatch(c.path, kTable, 77)) << c.path;
    if (c.handler == 0) {
      EXPECT_TRUE(g_calls.empty()) << c.path;
    } else {
      // Comparing the whole vector also proves that a single handler ran, and that it got
      // connection 77.
      EXPECT_EQ((std::vector<std::pair<int, u32>>{{c.handler, 77}}), g_calls) << c.path;
    }
  }
}

TEST(WebDispatchTest, HandlerFailureAndEmptyTables) {
  g_calls.clear();
  g_result = 5;
  // The handler's own 5 is replaced by the dispatcher's code. One call shows that a failure does
  // not fall through to the "*.cgi" row.
  EXPECT_EQ(0x1b000004u, QMW_WEB_MimeDispatch("cmd.cgi", kTable, 1));
  EXPECT_EQ(1u, g_calls.size());
  // A null pattern ends the table even with a handler beside it, so the "*" row is never reached.
  const QMW_WEB_S_MIME_HANDLER empty[] = {{nullptr, Handler<1>}, {"*", Handler<2>}};
  EXPECT_EQ(0x1b00000eu, QMW_WEB_MimeDispatch("cmd.cgi", empty, 1));
  EXPECT_EQ(0x1b000001u, QMW_WEB_MimeDispatch(nullptr, kTable, 1));
  EXPECT_EQ(0x1b000001u, QMW_WEB_MimeDispatch("x", nullptr, 1));
}

// ---------------------------------------------------------------- templates

std::vector<std::pair<std::string, u32>> g_out;
u32 g_outResult = 0;

u32 Collect(const char* text, u32 last, UPTR user) {
  g_out.emplace_back(text, last);
  EXPECT_EQ(42u, user);
  return g_outResult;
}

// Joins the segments without regard to where they were split, so the tag cases check text alone.
std::string Joined() {
  std::string s;
  for (const auto& segment : g_out) s += segment.first;
  return s;
}

// Brackets and bars make the argument count and any trimming visible in the output. The result is
// a heap copy because s ends with the call.
u32 Echo(u32 argc, char** argv, char** result, const QMW_WEB_S_TEMPLATE_FUNC*) {
  std::string s = "[";
  for (u32 i = 0; i < argc; ++i) s += (i ? "|" : "") + std::string(argv[i]);
  s += "]";
  *result = QMW_WEB_StrDup(s.c_str());
  return 0;
}
u32 Big(u32, char**, char** result, const QMW_WEB_S_TEMPLATE_FUNC*) {
  *result = QMW_WEB_StrDup(std::string(1500, 'B').c_str());
  return 0;
}
// Succeeds without setting a result, which must expand to nothing.
u32 Quiet(u32, char**, char**, const QMW_WEB_S_TEMPLATE_FUNC*) { return 0; }
u32 Broken(u32, char**, char**, const QMW_WEB_S_TEMPLATE_FUNC*) { return 9; }

const QMW_WEB_S_TEMPLATE_FUNC kFuncs[] = {
    {"echo", Echo}, {"big", Big}, {"quiet", Quiet}, {"broken", Broken}, {nullptr, nullptr},
};

class WebTemplateTest : public BoardTest {
 protected:
  // Resets the records but not g_outResult, which the caller has to restore.
  u32 Expand(const std::string& text) {
    WriteFile(Path("/mnt/sd/page.tpl"), text);
    g_out.clear();
    return QMW_WEB_TemplateExpand("/mnt/sd/page.tpl", kFuncs, Collect, 42);
  }
};

TEST_F(WebTemplateTest, TagsAreReplacedByFunctionResults) {
  // Of 18 arguments the first 16 arrive. The call "ignored()" has no semicolon and is skipped, as
  // an unknown name that did run would give 0x1b000007.
  struct Case {
    std::string text;
    u32 rc;
    std::string out;
  } cases[] = {
      {"<p>\tA<% echo(1, \"two, three\" , x ); quiet(); %>B</p>", 0, "<p>A[1|two, three|x]B</p>"},
      {"a<% echo(\"%>\"); %>b", 0, "a[%>]b"},  // "%>" inside quotes does not close the tag
      {"<%echo(a);echo(b);ignored()%>", 0, "[a][b]"},
      {"<% echo(); %>", 0, "[]"},
      {"<% echo(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18); %>", 0, "[1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16]"},
      {"no tags", 0, "no tags"},
      {"open <% echo(1);", 0, "open <% echo(1);"},
      {"x<% echo; %>", 0x1b000005, ""},  // "x" was still in the buffer
      {"<% echo(1; %>", 0x1b000005, ""},
      {"<% nothing(1); %>", 0x1b000007, ""},
      {"<% broken(); %>", 0x1b000006, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rc, Expand(c.text)) << c.text;
    EXPECT_EQ(c.out, Joined()) << c.text;
    if (c.rc == 0) {
      ASSERT_FALSE(g_out.empty());
      // The final segment of a successful expansion carries the last flag.
      EXPECT_EQ(1u, g_out.back().second);
    }
  }
}

TEST_F(WebTemplateTest, OutputGoesOutInBufferSizedPieces) {
  // The 1500 bytes don't fit behind the 1000 already buffered, so those go out first and the
  // result follows directly. The 2100 bytes of 'c' then leave as 1024 + 1024 + 52.
  std::string text = std::string(1000, 'a') + "<% big(); %>" + std::string(2100, 'c');
  ASSERT_EQ(0u, Expand(text));
  ASSERT_EQ(5u, g_out.size());
  EXPECT_EQ((std::pair<std::string, u32>(std::string(1000, 'a'), 0)), g_out[0]);
  EXPECT_EQ((std::pair<std::string, u32>(std::string(1500, 'B'), 0)), g_out[1]);  // by itself
  EXPECT_EQ(1024u, g_out[2].first.size());
  EXPECT_EQ(1024u, g_out[3].first.size());
  EXPECT_EQ((std::pair<std::string, u32>(std::string(52, 'c'), 1)), g_out[4]);

  // A failing output call ends the expansion with its result.
  g_outResult = 3;
  EXPECT_EQ(3u, Expand(text));
  EXPECT_EQ(1u, g_out.size());
  // Expand does not reset this, so a later expansion would still fail with 3.
  g_outResult = 0;
  EXPECT_EQ(0x1b00000fu, QMW_WEB_TemplateExpand("/mnt/sd/missing.tpl", kFuncs, Collect, 42));
  EXPECT_EQ(0x1b000001u, QMW_WEB_TemplateExpand("/mnt/sd/page.tpl", nullptr, Collect, 42));
}

}  // namespace
