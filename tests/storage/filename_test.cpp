// File-name rules: every type builds and parses back, malformed names are
// refused, and the converters derive the related names.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storage/stor_filename.h"

namespace {

// Runs names and field sets through the FN_ functions and compares the results with names written
// out by hand or expanded from a pattern. Info fills a record, Build turns it into a name, and
// Expand makes the expected name from kPatterns, where the index is the type number. The builders,
// parsers and converters return 0 on success and -1 on refusal, and write their result to the
// caller's buffer. The tests share only constants, so they can run in any order.
const char* kTime = "20190102030405";

// The record is zeroed first, and snprintf cuts text that is too long for its field and still ends
// it with a null. An empty string stands for a field that is not there. Nothing is checked here,
// so tests can pass bad types and fields on purpose.
FN_S_FILE_INFO Info(u32 type, const char* t, const char* off, const char* len, const char* rate) {
  FN_S_FILE_INFO i;
  std::memset(&i, 0, sizeof(i));
  i.enFileType = type;
  std::snprintf(i.szTime, sizeof(i.szTime), "%s", t);
  std::snprintf(i.szOffset, sizeof(i.szOffset), "%s", off);
  std::snprintf(i.szLength, sizeof(i.szLength), "%s", len);
  std::snprintf(i.szRate, sizeof(i.szRate), "%s", rate);
  return i;
}

// The defaults fill every field, and the name takes only those its pattern uses: type 10 gives
// "20190102030405_60.mp4" without the offset or rate. A refusal becomes "<fail>", which matches no
// pattern and is easy to read in a failed comparison.
std::string Build(u32 type, const char* off = "0007", const char* len = "60", const char* rate = "30") {
  FN_S_FILE_INFO i = Info(type, kTime, off, len, rate);
  char out[FN_NAME_LEN];
  if (FN_CreateFileName(&i, out) != 0) {
    return "<fail>";
  }
  return out;
}

// The pattern table with {1}..{4} filled from Build's fields.
const char* const kPatterns[FN_E_FILE_TYPE_NUM] = {
    "{1}_T.mp4", "B_{1}_T.mp4", "F_{1}_T.mp4", "F_{1}_D.mp4", "{1}_{2}_T.jpg", "T_{1}_{2}_T.jpg", "{1}_T.tar",
    "{1}_{3}_T.gpx", "{1}_{3}_T.git", "{1}_{3}_T.txt", "{1}_{3}.mp4", "{1}_{3}_A.mp4", "B_{1}_{3}.mp4",
    "B_{1}_{3}_A.mp4", "F_{1}_{3}.mp4", "F_{1}_{3}_A.mp4", "{1}.tar", "{1}_A.tar", "N_{1}_{2}_L.jpg",
    "N_{1}_{2}_X.jpg", "N_{1}_{2}_D.jpg", "R_{1}_{2}_L.jpg", "R_{1}_{2}_X.jpg", "R_{1}_{2}_D.jpg",
    "N_{1}_{2}_T.jpg", "R_{1}_{2}_T.jpg", "G_{1}_{2}_X.jpg", "G_{1}_{2}_D.jpg", "G_{1}_{2}_L.jpg",
    "U_{1}_{2}_X.jpg", "U_{1}_{2}_D.jpg", "U_{1}_{2}_L.jpg", "G_{1}_{2}_T.jpg", "U_{1}_{2}_T.jpg",
    "N_{1}_{2}_{3}.mp4", "N_{1}_{2}_{3}_T.jpg", "R_{1}_{2}_{3}.mp4", "R_{1}_{2}_{3}_T.jpg", "G_{1}_{2}_{3}.mp4",
    "G_{1}_{2}_{3}_T.jpg", "U_{1}_{2}_{3}.mp4", "U_{1}_{2}_{3}_T.jpg", "{1}_{3}.gpx", "{1}_{3}.git",
    "{1}_{3}_D.gpx", "S_{1}_{3}_{4}.mp4", "Q_{1}_{3}_{4}.mp4", "{1}_{3}.txt",
};

// Works on its own copy of the pattern. "N_{1}_{2}_L.jpg" becomes "N_20190102030405_0007_L.jpg".
std::string Expand(std::string p) {
  const std::pair<const char*, const char*> subs[] = {{"{1}", kTime}, {"{2}", "0007"}, {"{3}", "60"}, {"{4}", "30"}};
  for (const auto& s : subs) {
    // Replaces until the mark is no longer found. The 3 is the length of a mark such as "{1}", and
    // the loop ends because no inserted value contains a mark.
    for (size_t at; (at = p.find(s.first)) != std::string::npos;) {
      p.replace(at, 3, s.second);
    }
  }
  return p;
}

TEST(FileNameRules, EveryTypeBuildsItsPatternAndParsesBack) {
  for (u32 type = 0; type < FN_E_FILE_TYPE_NUM; ++type) {
    SCOPED_TRACE(type);
    const std::string name = Build(type);
    // The index is the type, so the order of the table matters. A type added without its pattern
    // would leave a null entry at the end, and std::string cannot be built from null.
    const std::string pattern = kPatterns[type];
    EXPECT_EQ(name, Expand(pattern));
    FN_S_FILE_INFO got;
    ASSERT_EQ(FN_ExtractFileInfoByName(name.c_str(), &got), 0) << name;
    EXPECT_EQ(got.enFileType, type);
    EXPECT_STREQ(got.szTime, kTime);
    // Build supplied all the fields, but those the pattern leaves out are not in the name, so they
    // must come back empty and not as leftovers in got.
    EXPECT_STREQ(got.szOffset, pattern.find("{2}") != std::string::npos ? "0007" : "");
    EXPECT_STREQ(got.szLength, pattern.find("{3}") != std::string::npos ? "60" : "");
    EXPECT_STREQ(got.szRate, pattern.find("{4}") != std::string::npos ? "30" : "");
  }
}

// The type numbers are places in kPatterns: 10 is the plain video, 11 the one with "_A", 45 and 46
// the S and Q videos, which alone carry a rate. Lengths stay text, so "-5" and "0" are accepted
// and returned as written.
TEST(FileNameRules, ParsesTheRecordersNames) {
  struct Case {
    const char* name;
    u32 type;
    const char* length;
    const char* rate;
  } cases[] = {
      {"20190102030405_60.mp4", 10, "60", ""},
      {"20190102030405_60_A.mp4", 11, "60", ""},
      {"20190102030405_T.mp4", 0, "", ""},
      {"S_20190102030405_120_30.mp4", 45, "120", "30"},
      {"Q_20190102030405_120_30.mp4", 46, "120", "30"},
      {"20190102030405_-5.mp4", 10, "-5", ""},
      {"20190102030405_0.mp4", 10, "0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FN_S_FILE_INFO got;
    ASSERT_EQ(FN_ExtractFileInfoByName(c.name, &got), 0);
    EXPECT_EQ(got.enFileType, c.type);
    EXPECT_STREQ(got.szTime, kTime);
    EXPECT_STREQ(got.szLength, c.length);
    EXPECT_STREQ(got.szRate, c.rate);
  }
}

TEST(FileNameRules, RefusesMalformedAndUnsafeNames) {
  const char* bad[] = {
      "2019010203040_60.mp4",           // 13-character time
      "201901020304051_60.mp4",         // 15-character time
      "20190102030405_x5.mp4",          // number not led by a digit
      "20190102030405_5x.mp4",          // number with a trailing letter
      "2019010203040x_60.mp4",          // time with a letter
      "20190102030405_6 0.mp4",         // blank
      "20190102030405_6;rm.mp4",        // shell character
      "20190102030405_6/..mp4",         // slash
      "20190102030405_-.mp4",           // sign alone
      "20190102030405_60.MP4",          // extension is exact
      "20190102030405_60.avi",
      "X_20190102030405_60.mp4",        // unknown prefix
      "20190102030405_60_B.mp4",        // unknown suffix
      "N_20190102030405_1_2_3_4_T.jpg", // more than 6 tokens
      "20190102030405_1234567890123456.mp4",  // token over 15 characters
      "",
      "20190102030405",
  };
  // Only the return value is checked: got is not initialised, so its fields must not be read after
  // a refusal.
  for (const char* name : bad) {
    FN_S_FILE_INFO got;
    EXPECT_EQ(FN_ExtractFileInfoByName(name, &got), -1) << name;
  }
  FN_S_FILE_INFO got;
  EXPECT_EQ(FN_ExtractFileInfoByName(nullptr, &got), -1);
  EXPECT_EQ(FN_ExtractFileInfoByName("20190102030405_60.mp4", nullptr), -1);
}

TEST(FileNameRules, BuildRefusesBadTypesAndFields) {
  char out[FN_NAME_LEN];
  // The base record for the cases below. It shows that a length of "0" is valid, so the refusals
  // come from what each case changes.
  FN_S_FILE_INFO ok = Info(10, kTime, "", "0", "");
  EXPECT_EQ(FN_CreateFileName(&ok, out), 0);
  EXPECT_STREQ(out, "20190102030405_0.mp4");
  struct Case {
    FN_S_FILE_INFO info;
  } cases[] = {
      {Info(48, kTime, "", "0", "")},
      {Info(10, "2019", "", "0", "")},
      {Info(10, kTime, "", "", "")},
      {Info(10, kTime, "", "../x", "")},
      {Info(4, kTime, "1_2", "", "")},
  };
  // In order: type 48, one past the last pattern; a time that is too short; a length the pattern
  // needs but does not get; a length with path characters; and an offset with an underscore, which
  // would split into two parts when the name is parsed.
  for (const Case& c : cases) {
    EXPECT_EQ(FN_CreateFileName(&c.info, out), -1) << c.info.enFileType;
  }
  EXPECT_EQ(FN_CreateFileName(nullptr, out), -1);
  EXPECT_EQ(FN_CreateFileName(&ok, nullptr), -1);
}

TEST(FileNameRules, SplitsAtUnderscoresAndDots) {
  char tok[FN_MAX_TOKENS][FN_TOKEN_LEN];
  u32 n = 0;
  ASSERT_EQ(FN_SplitFileName("B_20190102030405_60.mp4", tok, &n), 0);
  // The dot separates just like the underscore, so the extension is a token of its own: B, the
  // time, 60 and mp4 make 4.
  ASSERT_EQ(n, 4u);
  EXPECT_STREQ(tok[0], "B");
  EXPECT_STREQ(tok[3], "mp4");
  ASSERT_EQ(FN_SplitFileName("", tok, &n), 0);
  // An empty name is not an error for the splitter; it gives one empty token. Refusing such a name
  // is left to the parser.
  EXPECT_EQ(n, 1u);
  EXPECT_STREQ(tok[0], "");
  // Seven tokens are one too many, and the second token of the next name has 16 characters, one
  // over the limit of 15.
  EXPECT_EQ(FN_SplitFileName("a_b_c_d_e_f_g", tok, &n), -1);
  EXPECT_EQ(FN_SplitFileName("a_0123456789abcdef", tok, &n), -1);
}

TEST(FileNameRules, PhotoConvertersDeriveThumbDAndClip) {
  const char* photo = "N_20190102030405_0007_L.jpg";
  char out[FN_NAME_LEN];
  ASSERT_EQ(FN_TranFileNameToThumb(FN_E_PIC_N_L, photo, out), 0);
  EXPECT_STREQ(out, "N_20190102030405_0007_T.jpg");
  ASSERT_EQ(FN_TranFileNameToDByType(FN_E_PIC_N_L, photo, out), 0);
  EXPECT_STREQ(out, "N_20190102030405_0007_D.jpg");
  // Unlike the thumbnail above, the placeholder drops the leading "N_", which makes it a name of
  // type 4.
  ASSERT_EQ(FN_TranFileNameToTmp(FN_E_PIC_N_L, photo, out), 0);
  EXPECT_STREQ(out, "20190102030405_0007_T.jpg");
  ASSERT_EQ(FN_TranFileNameToX(photo, out), 0);
  EXPECT_STREQ(out, "N_20190102030405_0007_X.jpg");
  FN_S_FILE_INFO info;
  ASSERT_EQ(FN_ExtractFileInfoByName(photo, &info), 0);
  // The photo name carries no length, so the 10 in the clip name is supplied by the converter.
  ASSERT_EQ(FN_TranInfoToRelatedName(&info, out), 0);
  EXPECT_STREQ(out, "N_20190102030405_0007_10.mp4");

  // Clips point at their loop video; other types have no related name.
  struct Rel {
    const char* name;
    const char* related;
  } rel[] = {
      {"G_20190102030405_0007_20.mp4", "20190102030405.mp4"},
      {"U_20190102030405_0007_20.mp4", "20190102030405_A.mp4"},
      {"U_20190102030405_0007_D.jpg", "U_20190102030405_0007_10.mp4"},
      {"N_20190102030405_0007_X.jpg", ""},
      {"20190102030405_60.mp4", ""},
  };
  // "No related name" is a success with an empty string, so a caller has to look at the text as
  // well as the return value. G clips lead to the plain video and U clips to the one with "_A",
  // both without a length.
  for (const Rel& r : rel) {
    ASSERT_EQ(FN_ExtractFileInfoByName(r.name, &info), 0) << r.name;
    ASSERT_EQ(FN_TranInfoToRelatedName(&info, out), 0);
    EXPECT_STREQ(out, r.related) << r.name;
  }

  // A clip keeps its length and gets "_T" added, while a photo has its last letter replaced.
  ASSERT_EQ(FN_TranFileNameToThumb(FN_E_CLIP_G, "G_20190102030405_0007_20.mp4", out), 0);
  EXPECT_STREQ(out, "G_20190102030405_0007_20_T.jpg");
  EXPECT_EQ(FN_TranFileNameToThumb(FN_E_VIDEO, "20190102030405_60.mp4", out), -1);
  EXPECT_EQ(FN_TranFileNameToThumb(FN_E_PIC_N_L, "N_1_2_L.jpg", out), -1);  // under 16 characters
  // The name would convert, as shown above with FN_E_PIC_N_L. The type argument decides, and a D
  // photo has no further D form.
  EXPECT_EQ(FN_TranFileNameToDByType(FN_E_PIC_N_D, photo, out), -1);
  ASSERT_EQ(FN_TranFileNameToDByType(FN_E_GPX, "20190102030405_60.gpx", out), 0);
  EXPECT_STREQ(out, "20190102030405_60_D.gpx");
  // This converter does not check the name against the patterns; it puts "_D" before the
  // extension. Only a name with nothing in front of the extension is refused.
  ASSERT_EQ(FN_TranFileNameToD("x.gpx", out), 0);
  EXPECT_STREQ(out, "x_D.gpx");
  EXPECT_EQ(FN_TranFileNameToD(".gpx", out), -1);
}

TEST(FileNameRules, VideoConvertersDeriveArchiveAndIndexNames) {
  struct Tar {
    const char* name;
    const char* tar;
  } tars[] = {
      {"S_20190102030405_60_30.mp4", "20190102030405.tar"},
      {"Q_20190102030405_60_30.mp4", "20190102030405_A.tar"},
      {"20190102030405_60.mp4", "20190102030405.tar"},
      {"20190102030405_60_A.mp4", "20190102030405_A.tar"},
  };
  char out[FN_NAME_LEN];
  // Length and rate are dropped. Plain and S videos share one archive, and the "_A" and Q videos
  // share the one with "_A".
  for (const Tar& t : tars) {
    ASSERT_EQ(FN_TranFileNameToTar(t.name, out), 0);
    EXPECT_STREQ(out, t.tar);
  }
  EXPECT_EQ(FN_TranFileNameToTar("S_2019", out), -1);

  struct Node {
    const char* file;
    const char* node;
    u32 length;
  } nodes[] = {
      {"20190102030405_60.mp4", "20190102030405.mp4", 60},
      {"20190102030405_60_A.mp4", "20190102030405_A.mp4", 60},
      {"B_20190102030405_60.mp4", "B_20190102030405.mp4", 60},
      {"F_20190102030405_7.mp4", "F_20190102030405.mp4", 7},
      {"B_20190102030405_60_A.mp4", "B_20190102030405_A.mp4", 60},
  };
  // The node name is the file name without its length, so the way back needs the length from the
  // caller. It is written without padding: 7 gives "F_20190102030405_7.mp4".
  for (const Node& n : nodes) {
    SCOPED_TRACE(n.file);
    ASSERT_EQ(FN_TranFileNameToNodeName(n.file, out), 0);
    EXPECT_STREQ(out, n.node);
    ASSERT_EQ(FN_TranNodeNameToFileName(out, n.node, n.length), 0);
    EXPECT_STREQ(out, n.file);
  }
  // For an S video the length 60 goes and the rate 30 stays, so the number left in the node name
  // is not a length.
  ASSERT_EQ(FN_TranFileNameToNodeName("S_20190102030405_60_30.mp4", out), 0);
  EXPECT_STREQ(out, "S_20190102030405_30.mp4");
  EXPECT_EQ(FN_TranFileNameToNodeName("20190102030405.tar", out), -1);
  // The name already has six tokens, and a length would make it seven, more than the splitter
  // accepts.
  EXPECT_EQ(FN_TranNodeNameToFileName(out, "a_b_c_d_e.f", 1), -1);
}

// Different types can end in the same placeholder: 10, 11 and 45 all give "20190102030405_T.mp4",
// so the original type cannot be read back from it. Photo and clip thumbnails lose their letter
// and clip length, while the gpx, git and txt names keep their length.
TEST(FileNameRules, PlaceholderNamesOfEveryRecycledType) {
  struct Case {
    u32 type;
    const char* name;
    const char* tmp;
  } cases[] = {
      {10, "20190102030405_60.mp4", "20190102030405_T.mp4"},
      {11, "20190102030405_60_A.mp4", "20190102030405_T.mp4"},
      {12, "B_20190102030405_60.mp4", "B_20190102030405_T.mp4"},
      {14, "F_20190102030405_60.mp4", "F_20190102030405_T.mp4"},
      {15, "F_20190102030405_60_A.mp4", "F_20190102030405_D.mp4"},
      {16, "20190102030405.tar", "20190102030405_T.tar"},
      {17, "20190102030405_A.tar", "20190102030405_T.tar"},
      {24, "N_20190102030405_0007_T.jpg", "T_20190102030405_0007_T.jpg"},
      {35, "N_20190102030405_0007_20_T.jpg", "T_20190102030405_0007_T.jpg"},
      {42, "20190102030405_60.gpx", "20190102030405_60_T.gpx"},
      {43, "20190102030405_60.git", "20190102030405_60_T.git"},
      {44, "20190102030405_60_D.gpx", "20190102030405_60_T.gpx"},
      {45, "S_20190102030405_60_30.mp4", "20190102030405_T.mp4"},
      {47, "20190102030405_60.txt", "20190102030405_60_T.txt"},
  };
  char out[FN_NAME_LEN];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(FN_TranFileNameToTmp(c.type, c.name, out), 0);
    EXPECT_STREQ(out, c.tmp);
    // The placeholder is itself a recognised name of a pool type.
    FN_S_FILE_INFO info;
    ASSERT_EQ(FN_ExtractFileInfoByName(out, &info), 0);
    // Types 0 to 9 are the first ten patterns, the ones ending in "_T" or "_D" that placeholders
    // use.
    EXPECT_LE(info.enFileType, 9u);
  }
  // Refused are a name that is already a placeholder, a clip video, which has no placeholder form,
  // and a name too short to hold a time.
  EXPECT_EQ(FN_TranFileNameToTmp(0, "20190102030405_T.mp4", out), -1);
  EXPECT_EQ(FN_TranFileNameToTmp(34, "N_20190102030405_0007_20.mp4", out), -1);
  EXPECT_EQ(FN_TranFileNameToTmp(45, "S", out), -1);
}

TEST(FileNameRules, ScanFiltersKeepTheirExtension) {
  struct dirent e;
  std::memset(&e, 0, sizeof(e));
  // Each call overwrites the same entry and returns its address, so the pointer is good for one
  // filter call only and must not be kept.
  auto with = [&](const char* name, unsigned char type) {
    std::snprintf(e.d_name, sizeof(e.d_name), "%s", name);
    e.d_type = type;
    return &e;
  };
  EXPECT_TRUE(FN_ScanFilterMp4(with("20190102030405_60.mp4", DT_REG)));
  // The entry kind counts as well as the name: a folder with a valid video name is not a video.
  EXPECT_FALSE(FN_ScanFilterMp4(with("20190102030405_60.mp4", DT_DIR)));
  EXPECT_FALSE(FN_ScanFilterMp4(with("20190102030405.tar", DT_REG)));
  EXPECT_TRUE(FN_ScanFilterJpg(with("N_20190102030405_0007_L.jpg", DT_REG)));
  EXPECT_TRUE(FN_ScanFilterThumb(with("N_20190102030405_0007_T.jpg", DT_REG)));
  EXPECT_FALSE(FN_ScanFilterThumb(with("N_20190102030405_0007_L.jpg", DT_REG)));
  EXPECT_TRUE(FN_ScanFilterTar(with("20190102030405.tar", DT_REG)));
  // Some file systems do not report the entry kind, so DT_UNKNOWN must not hide a file. The git
  // filter below accepts a folder too.
  EXPECT_TRUE(FN_ScanFilterGpx(with("20190102030405_60.gpx", DT_UNKNOWN)));
  EXPECT_TRUE(FN_ScanFilterGit(with("20190102030405_60.git", DT_DIR)));
  EXPECT_TRUE(FN_ScanFilterTxt(with("20190102030405_60.txt", DT_REG)));
  EXPECT_FALSE(FN_ScanFilterTxt(with("20190102030405_60.gpx", DT_REG)));
}

}  // namespace
