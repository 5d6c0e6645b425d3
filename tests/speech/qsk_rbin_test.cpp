// Resource packs in both forms: layout checked with python3 struct, round
// trips through the pack tool compared with diff -r, loaders, streamed
// items, pack-mode includes, refused names and a bounded mutation run.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/core/rbin/qsk_rbin.h"
#include "qsk/core/rbin/qsk_rbin2.h"
#include "qsk_test_util.h"

namespace {

using qsktest::TempDir;
using qsktest::WriteFile;

// Checks resource packs from their stored bytes up to their use by loaders, configuration includes
// and the command line tool. Packs are written to a temporary folder and read back through a new
// object, so what is tested comes from the file and not from the writer's memory. An independent
// script confirms the layout, diff compares extracted trees, and the last two tests feed in bad
// names and damaged bytes. Slurp() is the callback that collects an item's contents for the loader
// tests.
TEST(QskRbin2, LayoutMatchesPythonStruct) {
  TempDir dir;
  qsk_rbin2 *rb = qsk_rbin2_new();
  qsk_rbin2_add2(rb, "a", 1, "abc", 3);
  qsk_rbin2_add2(rb, "b.r", 3, "xy", 2);
  ASSERT_EQ(qsk_rbin2_write(rb, (dir / "p.bin").c_str()), 0);
  qsk_rbin2_delete(rb);
  const char *py =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read(); n,=struct.unpack_from('<i',d,0); p=4\n"
      "for i in range(n):\n"
      "  L,=struct.unpack_from('<i',d,p); nm=bytes(255-b for b in d[p+4:p+4+L]); off,ln=struct.unpack_from('<ii',d,p+4+L)\n"
      "  data=d[off:off+ln]\n"
      "  if nm.endswith(b'r'): data=bytes(255-b for b in data)\n"
      "  print(nm.decode(), off, ln, data.decode()); p+=12+L\n";
  WriteFile(dir / "chk.py", py);
  int rc = 0;
  EXPECT_EQ(qsktest::Run("python3 " + (dir / "chk.py") + " " + (dir / "p.bin"), &rc), "./a 36 3 abc\n./b.r 39 2 xy\n");
  EXPECT_EQ(rc, 0);
  // Stored bytes: names complemented, ./a data plain, ./b.r data complemented.
  std::string raw = qsktest::ReadFile(dir / "p.bin");
  ASSERT_EQ(raw.size(), 41u);
  EXPECT_EQ(raw.substr(36, 3), "abc");
  EXPECT_EQ(static_cast<unsigned char>(raw[39]), 255 - 'x');
  EXPECT_EQ(static_cast<unsigned char>(raw[8]), 255 - '.');
}

// Reads until a negative result. Bytes arrive as 0 to 255, so a stored 0xFF is data and does not
// end the loop.
int Slurp(void *target, qsk_source *s) {
  auto *out = static_cast<std::string *>(target);
  for (int c; (c = qsk_source_read_char(s)) >= 0;) out->push_back(static_cast<char>(c));
  return 0;
}

TEST(QskRbin2, ReadsLoadsAndStreamsItems) {
  TempDir dir;
  std::string big(10000, 0);
  // 31 is odd, so the pattern runs through all 256 byte values, among them 0 and, at i = 8, 255.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  qsk_rbin2 *w = qsk_rbin2_new();
  qsk_rbin2_add2(w, "cfg.r", 5, "k=v;", 4);
  qsk_rbin2_add2(w, "big.r", 5, big.data(), static_cast<int>(big.size()));
  // The doubled backslash stores a single one, so the item holds the four characters \\101, which
  // the token reader turns into A. The length is 16.
  qsk_rbin2_add2(w, "ab", 2, "tok1 'q q' \\101z", 16);
  ASSERT_EQ(qsk_rbin2_write(w, (dir / "p.bin").c_str()), 0);
  qsk_rbin2_delete(w);

  qsk_rbin2 *rb = qsk_rbin2_new();
  ASSERT_EQ(qsk_rbin2_read(rb, (dir / "p.bin").c_str()), 0);
  EXPECT_EQ(qsk_rbin2_get(rb, "./a", 3), nullptr);  // differs only in length from ./ab
  // get2 also loads the item's data, while get only finds the entry, as the null data of ./big.r
  // further down shows.
  qsk_rbin2_item *cfg = qsk_rbin2_get2(rb, "./cfg.r", 7);
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(std::string(cfg->data->data, cfg->data->len), "k=v;");
  // The loader reads an item loaded before in place and leaves it loaded.
  qsk_source_loader loader = {rb, qsk_rbin2_load_file};
  std::string got;
  EXPECT_EQ(qsk_source_loader_load(&loader, &got, Slurp, "./cfg.r"), 0);
  EXPECT_EQ(got, "k=v;");
  EXPECT_NE(cfg->data, nullptr);
  // An item not loaded yet gets a temporary buffer, released afterwards.
  got.clear();
  EXPECT_EQ(qsk_source_loader_load(&loader, &got, Slurp, "./big.r"), 0);
  EXPECT_EQ(got, big);
  // Still null, so the loader kept nothing of the item after its callback returned.
  EXPECT_EQ(qsk_rbin2_get(rb, "./big.r", 7)->data, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(qsk_source_loader_load(&loader, &got, Slurp, "./none"), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[./none] not found\n"), std::string::npos);
  // Pack token reader: raw quotes, octal escapes.
  qsk_rbin2_item *ab = qsk_rbin2_get2(rb, "./ab", 4);
  qsk_source s;
  qsk_source_init_rbin2(&s, ab);
  qsk_strbuf *b = qsk_strbuf_new(16, 1.0f);
  const char *want[] = {"tok1", "q q", "Az"};
  for (const char *t : want) {
    ASSERT_EQ(qsk_source_read_string(&s, b), 0);
    EXPECT_EQ(std::string(b->data, b->used), t);
  }
  // The end of the item is reported as -1, not as an empty token.
  EXPECT_EQ(qsk_source_read_string(&s, b), -1);
  // Streaming a complemented item bigger than the pack buffer.
  qsk_rbin2_item *bi = qsk_rbin2_get(rb, "./big.r", 7);
  ASSERT_EQ(qsk_source_init_rbin2_x(&s, bi), 0);
  std::string streamed;
  char chunk[1000];
  // Takes the first 1000 bytes as a block and the rest one by one, so both ways of reading have to
  // share one position.
  ASSERT_EQ(qsk_source_fill(&s, chunk, 1000), 0);
  streamed.append(chunk, 1000);
  bool ungot = false;
  for (int c; (c = qsk_source_read_char(&s)) >= 0;) {
    streamed.push_back(static_cast<char>(c));
    // The flag is needed because the byte is read again: the length falls to 4096 and reaches 4097
    // once more, which would repeat forever.
    if (streamed.size() == 4097 && !ungot) {  // unget the first byte of a refilled buffer
      ungot = true;
      ASSERT_EQ(s.unget(s.data, c), 0);
      // Drops the byte just put back, since the next read delivers it again.
      streamed.pop_back();
    }
  }
  EXPECT_EQ(streamed, big);
  EXPECT_EQ(qsk_source_seek(&s, 10001), -1);
  // Reading has already reached the end, so this also shows that a stream can go back. 9999 is the
  // last byte of 10000.
  EXPECT_EQ(qsk_source_seek(&s, 9999), 0);
  EXPECT_EQ(qsk_source_read_char(&s), static_cast<unsigned char>(big[9999]));
  qsk_strbuf_delete(b);
  qsk_rbin2_delete(rb);
}

TEST(QskRbin2, ConfigurationIncludesResolveInsideThePack) {
  TempDir dir;
  // The include climbs out of the top folder. Inside a pack there is nothing above it, so the name
  // resolves to ./res/net.cfg.
  WriteFile(dir / "src/wakeup.cfg.r", "top=1;\nnet={\n#include ../res/net.cfg;\n};\npath=${pwd}/m.bin;\n");
  WriteFile(dir / "src/res/net.cfg", "layers=[3,4];\nhere=${pwd};\n");
  // This name ends like the included one. If names were matched by their endings, wrong=1 would
  // turn up in the output.
  WriteFile(dir / "src/xnet.cfg", "wrong=1;\n");
  int rc = 0;
  qsktest::Run(qsktest::PackTool() + " write2 " + (dir / "src") + " " + (dir / "p.bin"), &rc);
  ASSERT_EQ(rc, 0);
  std::string out = qsktest::Run(qsktest::PackTool() + " cfg2 " + (dir / "p.bin") + " ./wakeup.cfg.r", &rc);
  EXPECT_EQ(rc, 0);
  // The included settings land inside the net group. Their pwd is ./res, and the value returns to
  // the outer folder for the path after the include.
  EXPECT_EQ(out, "pwd=\".\";top=\"1\";net={layers=[3,4];here=\"./res\";};path=\"./m.bin\";\n");
  // In the library: a missing item is an include error.
  qsk_rbin2 *rb = qsk_rbin2_new();
  ASSERT_EQ(qsk_rbin2_read(rb, (dir / "p.bin").c_str()), 0);
  qsk_cfg_file *f = qsk_cfg_file_new_rbin2(rb);
  const std::string text = "#include ./gone.cfg;";
  testing::internal::CaptureStdout();
  EXPECT_NE(qsk_cfg_file_feed2(f, text.data(), static_cast<int>(text.size()), rb), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("include ./gone.cfg error.\n"), std::string::npos);
  // The configuration was created on top of the pack, so it is deleted first.
  qsk_cfg_file_delete(f);
  qsk_rbin2_delete(rb);
}

TEST(QskRbin, BothFormsRoundTripThroughTheTool) {
  TempDir dir;
  WriteFile(dir / "in/a.txt", "hello\n");
  // The length is given because the content starts with a zero byte, at which a plain C string
  // would end: 3 bytes plus 7 characters.
  WriteFile(dir / "in/sub/model.bin.r", std::string("\x00\xff\x10 binary", 10));
  WriteFile(dir / "in/sub/deep/empty", "");
  WriteFile(dir / "in/z.cfg", "x=1;");
  for (const char *form : {"1", "2"}) {
    std::string pack = dir / (std::string("p") + form), out = dir / (std::string("out") + form);
    int rc = 0;
    qsktest::Run(qsktest::PackTool() + " write" + form + " " + (dir / "in") + " " + pack, &rc);
    ASSERT_EQ(rc, 0) << form;
    qsktest::Run(qsktest::PackTool() + " extract" + form + " " + pack + " " + out, &rc);
    ASSERT_EQ(rc, 0) << form;
    // diff -r also reports files found on one side only, so a lost empty file or subfolder content
    // fails the test.
    qsktest::Run("diff -r " + (dir / "in") + " " + out, &rc);
    EXPECT_EQ(rc, 0) << "form " << form;
  }
  // First form: the count is "4" then nine zero bytes.
  EXPECT_EQ(qsktest::Run("head -c 10 " + (dir / "p1") + " | od -An -c | tr -s ' '"), " 4 \\0 \\0 \\0 \\0 \\0 \\0 \\0 \\0 \\0\n");
  qsk_rbin *rb = qsk_rbin_new();
  ASSERT_EQ(qsk_rbin_read(rb, (dir / "p1").c_str()), 0);
  // Names in this form carry no leading ./, unlike those of the second form.
  qsk_ritem *e = qsk_rbin_find(rb, "sub/deep/empty", 14);
  ASSERT_NE(e, nullptr);
  qsk_source s;
  qsk_source_init_rbin(&s, e);
  EXPECT_EQ(qsk_source_read_char(&s), -1);
  qsk_source_loader loader = {rb, qsk_rbin_load_file};
  std::string got;
  EXPECT_EQ(qsk_source_loader_load(&loader, &got, Slurp, "a.txt"), 0);
  EXPECT_EQ(got, "hello\n");
  EXPECT_EQ(qsk_source_loader_load(&loader, &got, Slurp, "none"), -1);
  qsk_rbin_delete(rb);
  std::string bytes = "round trip";
  // Works in place and is its own inverse, so one function serves both for writing and for
  // reading.
  qsk_rbin_reverse_data(&bytes[0], static_cast<int>(bytes.size()));
  EXPECT_NE(bytes, "round trip");
  qsk_rbin_reverse_data(&bytes[0], static_cast<int>(bytes.size()));
  EXPECT_EQ(bytes, "round trip");
}

// Item names come from the file: extraction never writes outside the folder.
TEST(QskRbin, ExtractionRefusesUnsafeNames) {
  TempDir dir;
  // One name climbs out at the start, one is absolute, one hides a zero byte that a C string would
  // stop at, and one climbs out only after entering a folder.
  for (std::string name : {std::string("../escape"), std::string("/abs"), std::string("a\0b", 3), std::string("x/../../y")}) {
    std::string path = dir / "bad.bin";
    qsk_rbin2 *w = qsk_rbin2_new();
    qsk_rbin2_item *it = qsk_rbin2_add2(w, "", 0, "data", 4);
    // Replaces the name after adding, because add2 would put ./ in front of it. The pointer
    // borrows the loop's string, which lives until after the pack is deleted.
    it->name.data = &name[0];
    it->name.len = static_cast<int>(name.size());
    ASSERT_EQ(qsk_rbin2_write(w, path.c_str()), 0);
    qsk_rbin2_delete(w);
    qsk_rbin2 *rb = qsk_rbin2_new();
    // Reading accepts such a pack; it is the extraction that refuses the name.
    ASSERT_EQ(qsk_rbin2_read(rb, path.c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(qsk_rbin2_extract(rb, (dir / "out").c_str()), -1) << name;
    testing::internal::GetCapturedStdout();
    qsk_rbin2_delete(rb);
  }
  // The output folder lies inside the temporary one, so a file written one level too high would be
  // found here.
  EXPECT_EQ(qsktest::Run("find " + dir.path() + " -name escape -o -name y -o -name abs"), "");
  // Two dots within a longer name are no parent reference and remain allowed.
  EXPECT_EQ(qsk_rbin_name_is_safe("./a/b..c", 8), 1);
}

// Mutated packs of both forms: an error or a consistent pack, never a crash
// or a read past the file (ASan and UBSan watch the run).
TEST(QskRbin, MutatedPacksAreRefusedOrConsistent) {
  TempDir dir;
  WriteFile(dir / "in/one.r", "first item");
  WriteFile(dir / "in/two", std::string(300, 'z'));
  int rc = 0;
  qsktest::Run(qsktest::PackTool() + " write2 " + (dir / "in") + " " + (dir / "p2"), &rc);
  ASSERT_EQ(rc, 0);
  qsktest::Run(qsktest::PackTool() + " write1 " + (dir / "in") + " " + (dir / "p1"), &rc);
  ASSERT_EQ(rc, 0);
  // The order matters: index 0 is the first form and index 1 the second, matching the value of
  // form in the loop.
  const std::string packs[2] = {qsktest::ReadFile(dir / "p1"), qsktest::ReadFile(dir / "p2")};
  std::mt19937 rng(77);
  const std::string path = dir / "m.bin";
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3000; ++i) {
    int form = i % 2;
    std::string d = packs[form];
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < edits; ++k) {
      size_t pos = rng() % d.size();
      switch (rng() % 4) {
        case 0: d[pos] = static_cast<char>(rng()); break;
        case 1: d.resize(pos); break;
        // In the top byte of a stored 32-bit number this flips the sign, which produces negative
        // counts, lengths and offsets.
        case 2: d[pos] = static_cast<char>(d[pos] ^ 0x80); break;
        default: d.insert(pos, 1, static_cast<char>(rng())); break;
      }
      // A cut at position 0 leaves nothing, and the next edit would then take a remainder by zero.
      if (d.empty()) break;
    }
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << d;
    if (form == 0) {
      qsk_rbin *rb = qsk_rbin_new();
      if (qsk_rbin_read(rb, path.c_str()) == 0) {
        for (qsk_queue_node *n = rb->list.head; n; n = n->next) {
          // Relies on the queue node being the first member of the item; the same holds for the
          // cast in the second form.
          qsk_ritem *it = reinterpret_cast<qsk_ritem *>(n);
          ASSERT_GE(it->len, 0);
          unsigned sum = 0;  // every byte of the item is readable
          for (int k = 0; k < it->len; ++k) sum += static_cast<unsigned char>(it->data[k]);
          // Always true for real bytes. It uses the sum, so that the reads above have an effect
          // and are really carried out.
          ASSERT_LE(sum, 255u * static_cast<unsigned>(it->len));
        }
      }
      qsk_rbin_delete(rb);
    } else {
      qsk_rbin2 *rb = qsk_rbin2_new();
      if (qsk_rbin2_read(rb, path.c_str()) == 0) {
        // A pack whose table was accepted must also load completely.
        ASSERT_EQ(qsk_rbin2_load_all(rb), 0);
        for (qsk_queue_node *n = rb->list.head; n; n = n->next) {
          qsk_rbin2_item *it = reinterpret_cast<qsk_rbin2_item *>(n);
          // The addition is done in long because a damaged offset plus length could exceed the
          // range of int.
          ASSERT_LE(static_cast<long>(it->offset) + it->len, static_cast<long>(d.size()));
        }
      } else {
        EXPECT_EQ(rb->list.length, 0);  // nothing loaded from a refused pack
        EXPECT_EQ(rb->f, nullptr);
      }
      qsk_rbin2_delete(rb);
    }
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
