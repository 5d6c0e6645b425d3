// Configuration tree and configuration-text parser: grammar, errors with
// their exact messages, includes, variables, round trips and a bounded
// mutation run.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk_test_util.h"

namespace {

// Turns a looked-up string into text for comparison. The length comes from len, not from a
// terminator, and a failed lookup shows as "<null>", which differs from an empty value.
std::string S(qsk_string *s) { return s ? std::string(s->data ? s->data : "", s->len) : "<null>"; }

std::string Text(qsk_cfg_file *f) {
  qsk_strbuf *b = qsk_strbuf_new(256, 1.0f);
  qsk_local_cfg_value_to_string(f->main, b);
  std::string t(b->data, b->used);
  qsk_strbuf_delete(b);
  return t;
}

// Parses text; returns the rc and the printed tree (or the log on error).
int Parse(const std::string &text, std::string *out, qsk_cfg_file **keep = nullptr) {
  // The parser reports its errors on standard output, so the capture has to surround the feed.
  // With keep set, the caller owns the file object and must delete it, even when parsing failed.
  qsk_cfg_file *f = qsk_cfg_file_new();
  testing::internal::CaptureStdout();
  int rc = qsk_cfg_file_feed(f, text.data(), static_cast<int>(text.size()));
  std::string log = testing::internal::GetCapturedStdout();
  *out = rc == 0 ? Text(f) : log;
  if (keep) *keep = f;
  else qsk_cfg_file_delete(f);
  return rc;
}

TEST(QskCfgFile, AcceptedTexts) {
  // The printed form is canonical: section values are quoted, while array items are quoted only
  // when they hold a space or a comma. Both \x41 (hex) and \101 (octal) are 65, the letter A. A
  // repeated section is merged, a repeated value replaced, nil removes a key, and a trailing name
  // without a value is dropped.
  struct {
    std::string in, tree;
  } cases[] = {
      {"a=1;b={c=2;};d=[x, y ,w];", "a=\"1\";b={c=\"2\";};d=[x,y,w];"},
      {"a = 1;", "a=\"1\";"},
      {"a b=1;", "ab=\"1\";"},
      {"'a b' junk = 1;", "\"a b\"=\"1\";"},
      {"d=[\"x y\", 'z,w' ,v];", "d=[\"x y\",\"z,w\",v];"},
      {"v=\"q\\\"s\\\\\";", "v=\"q\\\"s\\\\\";"},
      {"e=A\\x41\\101\\n;", "e=\"AAA\n\";"},
      {"b={x=1;};b={y=2;}", "b={x=\"1\";y=\"2\";};"},
      {"a=1;a=2;", "a=\"2\";"},
      {"a=1;b=2;a=nil;c=nil;", "b=\"2\";"},
      {"# a comment\n# include x;\na=1;", "a=\"1\";"},
      {"a=1;b", "a=\"1\";"},
      {"p=x;q=${p}/y;s={t=${ p }z;};", "p=\"x\";q=\"x/y\";s={t=\"xz\";};"},
      {"e=[];", "e=[];"},
  };
  for (auto &c : cases) {
    std::string out;
    EXPECT_EQ(Parse(c.in, &out), 0) << c.in << "\n" << out;
    EXPECT_EQ(out, c.tree) << c.in;
  }
}

TEST(QskCfgFile, RejectedTextsWithTheirMessages) {
  // Where a message has the form (n,text), it gives the characters accepted so far: in "a=x\xg1;"
  // the g is no hex digit, so the report is 5 and "a=x\x". One input appears twice to check two
  // parts of its log.
  struct {
    std::string in, msg;
  } cases[] = {
      {"a=1 ;", "qsk_cfg_file_feed_expr_value_tok_start:"},
      {"a=1 ;", "expect var value   end.\n"},
      {"a=\"1\" x;", "expect \";\"\n"},
      {"a=,;", "expect expr value start ,.\n"},
      {"a=$x;", "expect var { start.\n"},
      {"a=${nope};", "var nope not found.\n"},
      {"a=${n+};", "expect expr tok start.\n"},
      {"a=[x y];", "expect array tok like \",\" or \"]\",buf found[y]\n"},
      {"}", "(0,)"},
      {"a!=1;", "(1,a)"},
      {"a=x\\xg1;", "(5,a=x\\x)"},
      {"a=x\\19;", "(5,a=x\\1)"}, {"a=\\x41;", "expect expr value start \\."},
  };
  for (auto &c : cases) {
    std::string log;
    EXPECT_NE(Parse(c.in, &log), 0) << c.in;
    // A substring search is used because the log can hold more than the one message.
    EXPECT_NE(log.find(c.msg), std::string::npos) << c.in << "\n" << log;
  }
  qsk_cfg_file *f = qsk_cfg_file_new();
  // Empty input is an error, not an empty tree.
  EXPECT_EQ(qsk_cfg_file_feed(f, "", 0), -1);
  qsk_cfg_file_delete(f);
}

TEST(QskCfgFile, IncludesVariablesAndRoundTrip) {
  qsktest::TempDir dir;
  qsktest::WriteFile(dir / "conf/main.cfg",
                     "name=top;\nnet=${pwd}/net.bin;\nsec={\n#include ${pwd}/sub/inc.cfg;\nafter=${pwd};\n};\n"
                     "q=\"a\\\"b\\\\c\";\narr=[\"has space\", plain, \"x,y\"];\n");
  qsktest::WriteFile(dir / "conf/sub/inc.cfg", "inner=${pwd}/w.bin;\nlist=[1,2,x];\n");
  qsk_cfg_file *f = qsk_cfg_file_new_fn((dir / "conf/main.cfg").c_str());
  ASSERT_NE(f, nullptr);
  const std::string conf = dir / "conf";
  // ${pwd} stands for the directory of the file being read, so it is conf here and conf/sub inside
  // the included file.
  EXPECT_EQ(S(qsk_local_cfg_find_string(f->main, "net", 3)), conf + "/net.bin");
  qsk_local_cfg *sec = qsk_local_cfg_find_lc(f->main, "sec", 3);
  ASSERT_NE(sec, nullptr);
  EXPECT_EQ(S(qsk_local_cfg_find_string2(sec, "inner", 5, 0)), conf + "/sub/w.bin");
  EXPECT_EQ(S(qsk_local_cfg_find_string(sec, "after", 5)), conf);  // pwd restored after the include
  // The include does not leave its pwd behind as a key of the section it was included into.
  EXPECT_EQ(qsk_local_cfg_find_local(sec, "pwd", 3), nullptr);
  qsk_array *ints = qsk_local_cfg_find_int_array(sec, "list", 4);
  ASSERT_NE(ints, nullptr);
  EXPECT_EQ(static_cast<int *>(ints->data)[1], 2);
  // The item "x" is not a number and becomes 0; the conversion of the array does not fail.
  EXPECT_EQ(static_cast<int *>(ints->data)[2], 0);
  // Printed text parses back to the same tree (and the same text).
  std::string once = Text(f);
  qsktest::WriteFile(dir / "once.cfg", once);
  qsk_cfg_file *g = qsk_cfg_file_new_fn2((dir / "once.cfg").c_str(), 0);
  ASSERT_NE(g, nullptr);
  // Printing must be stable: parsing the printed text and printing it again may not change a byte.
  EXPECT_EQ(Text(g), once);
  EXPECT_EQ(S(qsk_local_cfg_find_string(g->main, "q", 1)), "a\"b\\c");
  qsk_cfg_file_delete(g);
  qsk_cfg_file_delete(f);
  // The pack tool prints the same text (an outside check of the printer).
  int rc = 0;
  EXPECT_EQ(qsktest::Run(qsktest::PackTool() + " cfg " + (dir / "once.cfg"), &rc), once + "\n");
  EXPECT_EQ(rc, 0);
}

TEST(QskCfgFile, IncludeErrorsAndCycles) {
  qsktest::TempDir dir;
  qsktest::WriteFile(dir / "missing.cfg", "#include " + (dir / "nope.cfg") + ";\n");
  qsktest::WriteFile(dir / "self.cfg", "a=1;\n#include " + (dir / "self.cfg") + ";\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(qsk_cfg_file_new_fn((dir / "missing.cfg").c_str()), nullptr);
  // The file includes itself, so without a limit on depth the parser would recurse until the stack
  // ran out.
  EXPECT_EQ(qsk_cfg_file_new_fn((dir / "self.cfg").c_str()), nullptr);  // depth limit, no stack overflow
  EXPECT_EQ(qsk_cfg_file_new_fn((dir / "absent.cfg").c_str()), nullptr);
  std::string log = testing::internal::GetCapturedStdout();
  // The string helper joins directory and text, so path and message are built in one step: the
  // full path followed by " not found." and a newline.
  EXPECT_NE(log.find(dir / "nope.cfg not found.\n"), std::string::npos);
  EXPECT_NE(log.find("include " + (dir / "self.cfg") + " error.\n"), std::string::npos);
}

TEST(QskLocalCfg, LookupsWalkAncestorsByType) {
  qsk_cfg_file *f = nullptr;
  std::string out;
  ASSERT_EQ(Parse("a=1;x=str;b={c=2;x={};d={e=3;};arr=[1,2];};", &out, &f), 0);
  qsk_local_cfg *b = qsk_local_cfg_find_lc(f->main, "b", 1);
  // Section b has no a of its own, so the search goes on to its parent. The local lookup on the
  // next line stops at b and finds nothing.
  EXPECT_EQ(S(qsk_local_cfg_find_string(b, "a", 1)), "1");
  EXPECT_EQ(qsk_local_cfg_find_local(b, "a", 1), nullptr);
  EXPECT_EQ(S(qsk_local_cfg_find_string(b, "x", 1)), "str");  // inner section x does not hide it
  // A lookup without a type takes the nearest entry, whatever it is, here the empty section.
  EXPECT_EQ(qsk_local_cfg_find(b, "x", 1)->type, QSK_CFG_LC);
  qsk_string last;
  // Resolves the path up to its last part: the result is the section that holds the key, and last
  // receives the key's name. The _lc form used below follows the whole path to a section.
  EXPECT_EQ(qsk_local_cfg_find_section(f->main, "b:c", 3, &last), b);
  EXPECT_EQ(S(&last), "c");
  qsk_local_cfg *d = qsk_local_cfg_find_section_lc(f->main, "b:d", 3);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(S(qsk_local_cfg_find_string(d, "e", 1)), "3");
  qsk_array *fl = qsk_local_cfg_find_float_array(d, "arr", 3);
  ASSERT_NE(fl, nullptr);
  EXPECT_EQ(static_cast<float *>(fl->data)[1], 2.0f);

  // Updates by key path; values are copied, so the caller's text may go.
  std::string v1 = "9", v2 = "new";
  // The fields are the queue link, the key path with its length, and the value with its length.
  // The link sits inside each entry, so the array must live as long as the queue is used.
  qsk_cfg_arg args[3] = {{{}, "b:d:e", 5, v1.c_str(), 1}, {{}, "b:z", 3, v2.c_str(), 3}, {{}, "q:r", 3, "x", 1}};
  qsk_queue q;
  qsk_queue_init2(&q);
  for (auto &a : args) qsk_queue_push(&q, &a.q);
  testing::internal::CaptureStdout();
  qsk_local_cfg_update_arg(f->main, &q, 1);
  std::string log = testing::internal::GetCapturedStdout();
  v1 = "overwritten";
  EXPECT_EQ(S(qsk_local_cfg_find_string(d, "e", 1)), "9");
  EXPECT_EQ(S(qsk_local_cfg_find_string(b, "z", 1)), "new");
  // The log tells the two cases apart: "update" for a key that existed, "set" for one that was
  // created.
  EXPECT_NE(log.find("[cmd] update b:d:e=9\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[cmd] set b:z=new\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("q:r"), std::string::npos);  // unreachable section: skipped
  qsk_cfg_file_delete(f);
}

// A few thousand mutated texts: every result is 0 or an error, never a crash
// (ASan and UBSan watch the run).
TEST(QskCfgFile, MutatedTextsNeverCrash) {
  // The seed holds escapes, quotes, nested sections, arrays, variables and a comment, so a single
  // edit can disturb any of these.
  const std::string seed = "a=1;b={c=\"x\\x41\";d=[1, 'two', ${a}];e={f=${a}z;};};g=\\101;# c\nh=[];";
  // The fixed seed makes every run produce the same texts, so a failure can be repeated.
  std::mt19937 rng(2024);
  const std::string alphabet = "={}[];,\"'\\$#xa1 \n\t@:.";
  qsk_cfg_file *f = qsk_cfg_file_new();
  testing::internal::CaptureStdout();
  int ok = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string t = seed;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      // The position may be one past the end, which lets an insertion append; the erase and
      // replace cases skip it.
      size_t pos = rng() % (t.size() + 1);
      switch (rng() % 3) {
        case 0: if (pos < t.size()) t.erase(pos, 1); break;
        case 1: t.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
        // Any byte may be written, including zero. The length is passed separately, so a zero byte
        // does not cut the text short.
        default: if (pos < t.size()) t[pos] = static_cast<char>(rng() & 0xFF); break;
      }
    }
    // One parser object serves all rounds, so the reset must also clear what a failed parse left
    // behind.
    qsk_cfg_file_reset(f);
    if (qsk_cfg_file_feed(f, t.data(), static_cast<int>(t.size())) == 0) {
      ++ok;
      // Accepted texts are printed too, so the printer is run on odd trees as well.
      qsk_strbuf *b = qsk_strbuf_new(64, 1.0f);
      qsk_local_cfg_value_to_string(f->main, b);
      qsk_strbuf_delete(b);
    }
  }
  // The captured output is discarded; it only keeps the many error messages out of the test log.
  testing::internal::GetCapturedStdout();
  qsk_cfg_file_delete(f);
  // If every text were rejected, the printer would never have run and the test would prove little.
  EXPECT_GT(ok, 0);
}

}  // namespace
