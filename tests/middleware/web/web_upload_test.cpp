// Multipart upload decoding on bodies in memory: decoder creation from the
// headers, the file bytes across chunk sizes (L - H - B - 6 in total), the
// closing delimiter check, part header faults, file names, and the
// whole-body decoder. Real uploads through the HTTP engine with curl are in
// web_server_test.cpp.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "middleware/web/web_upload.h"
#include "support/board_fixture.h"

namespace {

// Forty characters, so the end that Body writes is 48 bytes: CR LF, "--", the boundary, "--", CR
// LF.
const std::string kBoundary = "------------------------d74496d66958873e";
const std::string kType = "multipart/form-data; boundary=" + kBoundary;

// The blank line ends the header; the size of this string is the offset where the file's bytes
// begin.
std::string PartHeader(const std::string& disposition) {
  return "--" + kBoundary + "\r\nContent-Disposition: " + disposition +
         "\r\nContent-Type: application/octet-stream\r\n\r\n";
}

// The CR LF after content belongs to the delimiter, not to the file.
std::string Body(const std::string& content, const std::string& disposition = "form-data; name=\"file\"; filename=\"x.bin\"") {
  return PartHeader(disposition) + content + "\r\n--" + kBoundary + "--\r\n";
}

std::string Content(size_t n) {
  std::string s(n, '\0');
  // i / 7 keeps the pattern from repeating every 256 bytes, so a lost or swapped block shows. Byte
  // 7 is (917 + 1) & 0xff = 150.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

// The caller destroys the decoder. contentLength is what the header announces and may differ on
// purpose from the body fed later.
QMW_WEB_S_UPLOAD_DECODER* MakeDecoder(size_t contentLength, const std::string& type = kType) {
  QMW_WEB_S_UPLOAD_DECODER* d = nullptr;
  EXPECT_EQ(0u, QMW_WEB_UploadCreateDecoderFromHeaders(&d, std::to_string(contentLength).c_str(), type.c_str()));
  return d;
}

struct DecodeResult {
  u32 rc = 0;
  std::string payload;
  // Counted from 0; -1 means the decoder did not finish.
  int finishedAt = -1;  // index of the chunk after which finished was 1
};

// Feeds body in chunks that end at the given offsets (and at its end).
DecodeResult FeedCuts(QMW_WEB_S_UPLOAD_DECODER* d, const std::string& body, const std::vector<size_t>& cuts) {
  DecodeResult r;
  size_t pos = 0;
  for (int index = 0; pos < body.size(); ++index) {
    // Cuts are ascending offsets; past the last one, the rest is one chunk. A 10-byte body with
    // cuts 4 and 7 is fed as 4, 3 and 3 bytes.
    const size_t end = static_cast<size_t>(index) < cuts.size() ? cuts[index] : body.size();
    const u8* chunk = reinterpret_cast<const u8*>(body.data() + pos);
    const u8* out = nullptr;
    u32 outLength = 0;
    r.rc = QMW_WEB_UploadDecode(d, chunk, static_cast<u32>(end - pos), &out, &outLength);
    if (r.rc != 0) return r;
    if (outLength > 0) {
      // A slice of the chunk, or the last bytes of the file kept by the
      // decoder when its closing delimiter began in an earlier chunk.
      const bool inChunk = out >= chunk && out + outLength <= chunk + (end - pos);
      const bool held = out == d->aucHeld && outLength <= sizeof d->aucHeld;
      EXPECT_TRUE(inChunk || held);
      // Copied at once, as the bytes lie in the caller's chunk or in the decoder, and the next
      // decode may replace the held ones.
      r.payload.append(reinterpret_cast<const char*>(out), outLength);
    }
    if (d->ulFinished != 0 && r.finishedAt < 0) r.finishedAt = index;
    pos = end;
  }
  return r;
}

// Feeds body as a first chunk of firstSize bytes and then chunks of size.
DecodeResult Feed(QMW_WEB_S_UPLOAD_DECODER* d, const std::string& body, size_t firstSize, size_t size) {
  std::vector<size_t> cuts;
  // A firstSize at or beyond the body's end makes no cut, and the body goes in one chunk.
  for (size_t end = firstSize; end < body.size(); end += size) {
    cuts.push_back(end);
    // Size 0 stands for one cut and the rest in one piece; without the break, end would not move
    // and the loop would not stop.
    if (size == 0) break;
  }
  return FeedCuts(d, body, cuts);
}

TEST(WebUploadTest, CreateChecksLengthTypeAndBoundary) {
  // 30 characters of prefix and 490 of boundary make 520, too long for the decoder.
  const std::string longType = "multipart/form-data; boundary=" + std::string(490, 'b');
  struct Case {
    const char* length;
    std::string type;
    u32 rc;
  } cases[] = {
      {"100", kType, 0},
      {"0", kType, 0x1b00002a},
      {"abc", kType, 0x1b00002a},
      {"99999999999", kType, 0x1b00002a},
      {"100", "multipart/form-data", 0x1b000027},  // under 30 characters
      {"100", "Multipart/form-data; boundary=abcdef", 0x1b000027},
      {"100", "application/x-www-form-urlencoded; x=1", 0x1b000027},
      {"100", "multipart/form-data; charset=utf-8; x", 0x1b000028},
      {"100", "multipart/form-data; boundary   abc", 0x1b000028},
      {"100", "multipart/form-data; boundary=", 0x1b000028},
      {"100", longType, 0x1b00000c},
  };
  for (const Case& c : cases) {
    QMW_WEB_S_UPLOAD_DECODER* d = nullptr;
    EXPECT_EQ(c.rc, QMW_WEB_UploadCreateDecoderFromHeaders(&d, c.length, c.type.c_str())) << c.length << " " << c.type;
    EXPECT_EQ(c.rc == 0, d != nullptr);
    if (d != nullptr) {
      // The stored boundary already carries the leading "--" of a body line.
      EXPECT_EQ("--" + kBoundary, d->pszBoundary);
      EXPECT_EQ(1u, d->ulFirstChunk);
      EXPECT_EQ(100u, d->ulContentLength);
    }
    // Also reached with a null d after a refused case; the call then returns 0x1b000015, as
    // checked below.
    QMW_WEB_UploadDestroyDecoder(d);
  }
  EXPECT_EQ(0x1b000015u, QMW_WEB_UploadDestroyDecoder(nullptr));
}

TEST(WebUploadTest, FileBytesAreExactlyTheBodyLessHeaderAndDelimiterForAnyChunking) {
  const std::string content = Content(30000);
  const std::string body = Body(content);
  const size_t header = PartHeader("form-data; name=\"file\"; filename=\"x.bin\"").size();
  // The first chunk, then the repeated size. The header must lie whole in the first chunk, so no
  // case starts below it. With 30005 the cut falls after the 30000 file bytes, CR LF, "--" and one
  // boundary byte.
  struct Case {
    size_t first, size;
  } cases[] = {{header, 1}, {header + 3, 7}, {10240, 10240}, {body.size(), 0}, {header, 30000 + 5},
               {10240, 10241}};
  for (const Case& c : cases) {
    QMW_WEB_S_UPLOAD_DECODER* d = MakeDecoder(body.size());
    DecodeResult r = Feed(d, body, c.first, c.size);
    ASSERT_EQ(0u, r.rc) << c.first << "/" << c.size;
    // The boundary is 42 bytes with its leading "--"; the 6 are the CR LF before it, the final
    // "--" and the last CR LF. That is 48 in all, leaving 30000.
    EXPECT_EQ(body.size() - header - (kBoundary.size() + 2) - 6, r.payload.size());
    EXPECT_TRUE(r.payload == content) << c.first << "/" << c.size;
    EXPECT_EQ(0u, d->ulRemaining);
    EXPECT_EQ(1u, d->ulFinished);
    EXPECT_STREQ("file", d->pszFieldName);
    EXPECT_STREQ("x.bin", d->pszFileName);
    QMW_WEB_UploadDestroyDecoder(d);
  }
}

// Bodies as RFC 2046 writes them: the boundary parameter quoted or followed
// by more parameters (the body's lines hold the boundary alone), and the
// closing delimiter with or without its final CR LF. Each gives back exactly
// the file, however the body is cut: at every offset, in one-byte chunks,
// and in three chunks cut twice inside the delimiter.
TEST(WebUploadTest, RfcBodiesGiveTheWholeFileForEveryCut) {
  const std::string disposition = "form-data; name=\"file\"; filename=\"x.bin\"";
  // type is the request header's value, lineBoundary what the body holds; they differ where the
  // header quotes the boundary or adds parameters.
  struct Form {
    const char* what;
    std::string type;
    std::string lineBoundary;  // as the body's lines carry it
    bool finalCrLf;
  } forms[] = {
      {"plain", kType, kBoundary, true},
      {"plain, no final CR LF", kType, kBoundary, false},
      {"quoted", "multipart/form-data; boundary=\"" + kBoundary + "\"", kBoundary, true},
      {"quoted, quotes in the body", "multipart/form-data; boundary=\"ab:c d\"", "\"ab:c d\"", true},
      {"quoted with a space, no final CR LF", "multipart/form-data; boundary=\"ab:c d\"", "ab:c d", false},
      {"charset after", kType + "; charset=utf-8", kBoundary, true},
      {"quoted, charset after, no final CR LF", "multipart/form-data; boundary=\"" + kBoundary + "\"; charset=utf-8",
       kBoundary, false},
  };
  for (const Form& f : forms) {
    for (size_t size : {0u, 1u, 2u, 3u, 700u}) {
      const std::string what = std::string(f.what) + ", " + std::to_string(size) + " bytes";
      const std::string content = Content(size);
      const std::string header = "--" + f.lineBoundary + "\r\nContent-Disposition: " + disposition + "\r\n\r\n";
      const std::string body =
          header + content + "\r\n--" + f.lineBoundary + "--" + (f.finalCrLf ? "\r\n" : "");
      // The empty list feeds the whole body as one chunk.
      std::vector<std::vector<size_t>> cutsList = {{}};
      // Cuts start at the end of the header, because a first chunk that ends inside it is refused
      // with 0x1b000029.
      for (size_t at = header.size(); at < body.size(); ++at) cutsList.push_back({at});
      std::vector<size_t> bytes;
      for (size_t at = header.size(); at < body.size(); ++at) bytes.push_back(at);
      // bytes has a cut at every offset, so after the header each chunk is a single byte.
      cutsList.push_back(bytes);
      // Starts up to 3 file bytes ahead of the delimiter. For 700 bytes with kBoundary and a final
      // CR LF, 51 offsets remain and give 51 * 50 / 2 = 1275 pairs.
      const size_t trailer = header.size() + size - std::min<size_t>(size, 3);
      for (size_t a = trailer; a < body.size(); ++a)
        for (size_t b = a + 1; b < body.size(); ++b) cutsList.push_back({a, b});
      for (const std::vector<size_t>& cuts : cutsList) {
        QMW_WEB_S_UPLOAD_DECODER* d = MakeDecoder(body.size(), f.type);
        DecodeResult r = FeedCuts(d, body, cuts);
        const std::string at = what + ", cut at" + [&] {
          std::string list;
          for (size_t c : cuts) list += " " + std::to_string(c);
          return list;
        }();
        ASSERT_EQ(0u, r.rc) << at;
        ASSERT_TRUE(r.payload == content) << at << ": " << r.payload.size() << " bytes";
        // n cuts make n + 1 chunks, so the last index is n. Even when a cut falls right after the
        // closing "--", the decoder waits for the final CR LF.
        EXPECT_EQ(static_cast<int>(cuts.size()), r.finishedAt) << at;  // with the last chunk
        EXPECT_EQ(0u, d->ulRemaining) << at;
        EXPECT_STREQ("file", d->pszFieldName) << at;
        EXPECT_STREQ("x.bin", d->pszFileName) << at;
        QMW_WEB_UploadDestroyDecoder(d);
      }
    }
  }
}

TEST(WebUploadTest, FinishedComesWithTheChunkHoldingTheDelimiterEnd) {
  const std::string body = Body(Content(100));
  // Counts back the 100 file bytes and 48 delimiter bytes from the end.
  const size_t header = body.size() - 100 - kBoundary.size() - 8;
  // The last file byte and the whole delimiter in chunk 1.
  QMW_WEB_S_UPLOAD_DECODER* d = MakeDecoder(body.size());
  DecodeResult r = Feed(d, body, header + 50, 1000);
  EXPECT_EQ(1, r.finishedAt);
  QMW_WEB_UploadDestroyDecoder(d);
  // The delimiter split: file done in chunk 1, delimiter checked by chunk 2.
  d = MakeDecoder(body.size());
  // Chunk 1 holds the last 50 file bytes and 5 delimiter bytes, chunk 2 the remaining 43.
  r = Feed(d, body, header + 50, 55);
  EXPECT_EQ(0u, r.rc);
  EXPECT_EQ(2, r.finishedAt);
  QMW_WEB_UploadDestroyDecoder(d);
}

// Stricter than a decoder that never looks at the delimiter: a body that
// does not end with it holds a file of another length, never taken whole.
TEST(WebUploadTest, BodiesThatDoNotEndWithTheClosingDelimiterAreRefused) {
  const std::string content = Content(5000);
  const std::string good = Body(content);
  // 48 bytes go and 48 come, so the length stays right and just the content is wrong.
  std::string noDelimiter = good.substr(0, good.size() - kBoundary.size() - 8);
  noDelimiter += content.substr(0, kBoundary.size() + 8);  // file bytes where the delimiter belongs
  std::string otherBoundary = good;
  // The sixth boundary byte from the end turns from '5' into '4'; a single differing bit must be
  // enough.
  otherBoundary[good.size() - 10] ^= 1;
  std::string noFinalDashes = good;
  // With CR LF in place of the closing "--", the line is one that separates parts, not one that
  // ends the body.
  noFinalDashes.replace(good.size() - 4, 2, "\r\n");
  const std::string noDashesNoCrLf = good.substr(0, good.size() - 4);
  const std::string epilogue = good + "x";
  // Five bytes are removed and five added: the last boundary character is missing and one dash is
  // left of two, at unchanged length.
  const std::string cutShort = good.substr(0, good.size() - 5) + "\r\n-\r\n";
  for (const std::string& body : {noDelimiter, otherBoundary, noFinalDashes, noDashesNoCrLf, epilogue, cutShort}) {
    for (size_t size : {1u, 7u, 10240u}) {
      QMW_WEB_S_UPLOAD_DECODER* d = MakeDecoder(body.size());
      // 1024 bytes hold the whole part header, so the refusal comes from the end of the body.
      DecodeResult r = Feed(d, body, 1024, size);
      EXPECT_EQ(0x1b00002bu, r.rc) << size;
      EXPECT_EQ(0u, d->ulFinished);
      // The failure sticks.
      const u8* out = nullptr;
      // Starts at 9 to show that a refused call sets the count to 0.
      u32 n = 9;
      EXPECT_EQ(0x1b00002bu, QMW_WEB_UploadDecode(d, reinterpret_cast<const u8*>("x"), 1, &out, &n));
      EXPECT_EQ(0u, n);
      QMW_WEB_UploadDestroyDecoder(d);
    }
  }
}

TEST(WebUploadTest, FirstChunkFaults) {
  const std::string body = Body(Content(64));
  const size_t header = body.size() - 64 - kBoundary.size() - 8;
  std::string tab = body;
  // "Content-Type:" is 13 characters, so this swaps the space after the colon for a tab.
  tab.replace(tab.find("Content-Type:") + 13, 1, "\t");
  std::string otherStart = body;
  // Overwrites the first four boundary characters, behind the leading "--", and keeps the length.
  otherStart.replace(2, 4, "XXXX");
  std::string quoted = body;  // the quotes of the parameter also in the body
  // The search resumes behind the closing quote; from at + 1 it would find the same boundary again
  // and never end.
  for (size_t at = quoted.find(kBoundary); at != std::string::npos; at = quoted.find(kBoundary, at + kBoundary.size() + 2)) {
    quoted.replace(at, kBoundary.size(), "\"" + kBoundary + "\"");
  }

  struct Case {
    const char* what;
    std::string body;
    // The announced length, apart from how much is fed. header + 45 is one below the shortest end:
    // CR LF, "--", 40 boundary bytes and "--" make 46.
    size_t contentLength;
    size_t first;
    u32 rc;
    std::string type = kType;
  } cases[] = {
      {"header cut in the first chunk", body, body.size(), header - 1, 0x1b000029},
      {"tab in the part header", tab, tab.size(), tab.size(), 0x1b000029},
      {"length below header and delimiter", body, header + kBoundary.size() + 5, body.size(), 0x1b000029},
      {"length at header", body, header, body.size(), 0x1b000029},
      {"part does not start with the boundary", otherStart, otherStart.size(), otherStart.size(), 0x1b000028},
      // RFC 2046: the quotes are not part of the boundary.
      {"quoted boundary, body without quotes", body, body.size(), body.size(), 0,
       "multipart/form-data; boundary=\"" + kBoundary + "\""},
      // A line that is only the start of the boundary is refused at once (the
      // boundary's end is needed to find the file's).
      {"part starts with the start of the boundary", body, body.size(), body.size(), 0x1b000028,
       "multipart/form-data; boundary=" + kBoundary + "x"},
      {"part starts with a longer line", body, body.size(), body.size(), 0x1b000028,
       "multipart/form-data; boundary=" + kBoundary.substr(0, 10)},
      {"quote not closed", body, body.size(), body.size(), 0x1b000028,
       "multipart/form-data; boundary=\"" + kBoundary},
      {"quoted boundary, quotes in the body", quoted, quoted.size(), quoted.size(), 0,
       "multipart/form-data; boundary=\"" + kBoundary + "\""},
  };
  for (const Case& c : cases) {
    QMW_WEB_S_UPLOAD_DECODER* d = MakeDecoder(c.contentLength, c.type);
    const u8* out = nullptr;
    u32 n = 0;
    EXPECT_EQ(c.rc, QMW_WEB_UploadDecode(d, reinterpret_cast<const u8*>(c.body.data()), static_cast<u32>(c.first),
                                         &out, &n))
        << c.what;
    // Cleared on success and on failure alike, so a fault uses up the first chunk too.
    EXPECT_EQ(0u, d->ulFirstChunk) << c.what;
    QMW_WEB_UploadDestroyDecoder(d);
  }
}

TEST(WebUploadTest, ZeroLengthOrNullArgumentsChangeNothing) {
  const std::string body = Body("abc");
  QMW_WEB_S_UPLOAD_DECODER* d = MakeDecoder(body.size());
  const u8* out = nullptr;
  u32 n = 0;
  const u8* data = reinterpret_cast<const u8*>(body.data());
  // A refused argument must not count as the first chunk; the whole body decodes afterwards with
  // the same decoder.
  EXPECT_EQ(0x1b000015u, QMW_WEB_UploadDecode(d, data, 0, &out, &n));
  EXPECT_EQ(0x1b000015u, QMW_WEB_UploadDecode(d, nullptr, 3, &out, &n));
  EXPECT_EQ(0x1b000015u, QMW_WEB_UploadDecode(d, data, 3, nullptr, &n));
  EXPECT_EQ(0x1b000015u, QMW_WEB_UploadDecode(nullptr, data, 3, &out, &n));
  EXPECT_EQ(1u, d->ulFirstChunk);
  ASSERT_EQ(0u, QMW_WEB_UploadDecode(d, data, static_cast<u32>(body.size()), &out, &n));
  EXPECT_EQ("abc", std::string(reinterpret_cast<const char*>(out), n));
  // A chunk after the end gives no bytes.
  EXPECT_EQ(0u, QMW_WEB_UploadDecode(d, data, 3, &out, &n));
  EXPECT_EQ(0u, n);
  QMW_WEB_UploadDestroyDecoder(d);
}

TEST(WebUploadTest, ContentDispositionValues) {
  // A null field or file means the decoder stores none. In the xname row the comma ends the file
  // name even inside quotes, leaving "a".
  struct Case {
    std::string disposition;
    u32 rc;
    const char* field;
    const char* file;
  } cases[] = {
      {"form-data; name=\"file\"; filename=\"D:\\dir\\x.bin\"", 0, "file", "D:\\dir\\x.bin"},
      {"form-data; name=up; filename=x.bin ; size=3", 0, "up", "x.bin"},  // unquoted ends at the space
      {"form-data; filename=\"a.bin\"; filename=\"b.bin\"", 0, nullptr, "b.bin"},  // the last wins
      {"form-data; name=\"\"; filename=\"x\"", 0, nullptr, "x"},                  // empty stores none
      {"form-data;name=\"f\"", 0, "f", nullptr},
      {"form-data; xname=\"f\"; filename=\"a,b.bin\"", 0, nullptr, "a"},  // "xname" is not "name"
      {"form-data; name=\"file\"; filename=\"x.bin", 0x1b00002b, nullptr, nullptr},  // unclosed quote
  };
  for (const Case& c : cases) {
    const std::string body = Body("data", c.disposition);
    QMW_WEB_S_UPLOAD_DECODER* d = MakeDecoder(body.size());
    DecodeResult r = Feed(d, body, body.size(), 0);
    EXPECT_EQ(c.rc, r.rc) << c.disposition;
    if (r.rc == 0) {
      // EXPECT_STREQ takes nulls and treats two as equal, but a null and an empty string as
      // different.
      EXPECT_STREQ(c.field, d->pszFieldName) << c.disposition;
      EXPECT_STREQ(c.file, d->pszFileName) << c.disposition;
      EXPECT_EQ("data", r.payload);
    }
    QMW_WEB_UploadDestroyDecoder(d);
  }
  // No Content-Disposition at all is not an error.
  std::string bare = "--" + kBoundary + "\r\nContent-Type: text/plain\r\n\r\nxy\r\n--" + kBoundary + "--\r\n";
  QMW_WEB_S_UPLOAD_DECODER* d = MakeDecoder(bare.size());
  DecodeResult r = Feed(d, bare, bare.size(), 0);
  EXPECT_EQ(0u, r.rc);
  EXPECT_EQ("xy", r.payload);
  EXPECT_EQ(nullptr, d->pszFileName);
  QMW_WEB_UploadDestroyDecoder(d);
}

TEST(WebUploadTest, StorageNameIsAPlainBaseName) {
  // The file name comes first, then the field name, then "upload.data". "dir/" has an empty base
  // name and falls back to "fld", while ".." is refused outright rather than replaced by the
  // field.
  struct Case {
    const char* file;
    const char* field;
    u32 rc;
    const char* name;
  } cases[] = {
      {"D:\\dir\\x.bin", "file", 0, "x.bin"},
      {"/tmp/../etc/upd.bin", "file", 0, "upd.bin"},
      {nullptr, "field.txt", 0, "field.txt"},
      {"dir/", "fld", 0, "fld"},
      {nullptr, nullptr, 0, "upload.data"},
      {"..", "file", 0x1b000015, nullptr},
      {"a/..", "file", 0x1b000015, nullptr},
      {nullptr, "../x", 0x1b000015, nullptr},
      {"x\x01y", "file", 0x1b000015, nullptr},
  };
  for (const Case& c : cases) {
    // Filled by hand with string literals, so it is not passed to QMW_WEB_UploadDestroyDecoder:
    // literals cannot be freed.
    QMW_WEB_S_UPLOAD_DECODER d{};
    d.pszFileName = const_cast<char*>(c.file);
    d.pszFieldName = const_cast<char*>(c.field);
    char name[64] = {0};
    EXPECT_EQ(c.rc, QMW_WEB_UploadFileName(&d, name, sizeof(name))) << (c.file ? c.file : "-");
    if (c.rc == 0) {
      EXPECT_STREQ(c.name, name);
    }
  }
  QMW_WEB_S_UPLOAD_DECODER d{};
  char small[5];
  // Twelve bytes are needed with the terminator, and the name is not shortened to fit.
  EXPECT_EQ(0x1b000015u, QMW_WEB_UploadFileName(&d, small, sizeof(small)));  // "upload.data" does not fit
}

class WebUploadFileTest : public BoardTest {};

TEST_F(WebUploadFileTest, OpenFileStaysInTheGivenFolder) {
  FILE* f = nullptr;
  ASSERT_EQ(0u, QMW_WEB_UploadOpenFile("/mnt/sd", "a.bin", &f));
  fputs("x", f);
  fclose(f);
  EXPECT_EQ("x", ReadFile(Path("/mnt/sd/a.bin")));
  // Each name climbs out, names another folder or is empty; a backslash counts as a separator too.
  for (const char* bad : {"../a.bin", "..", "sub/a.bin", "/etc/x", "", "a\\b"}) {
    // Reset, so the null check below speaks for this call rather than an earlier one.
    f = nullptr;
    EXPECT_EQ(0x1b000015u, QMW_WEB_UploadOpenFile("/mnt/sd", bad, &f)) << bad;
    EXPECT_EQ(nullptr, f);
  }
  // A well-formed name in a missing folder gets the code of a failed open; the folder is not
  // created.
  EXPECT_EQ(0x1b00000fu, QMW_WEB_UploadOpenFile("/mnt/sd/no/such/dir", "a.bin", &f));
}

TEST(WebUploadAllTest, WholeBodySplitsEveryPart) {
  std::string body;
  for (int i = 0; i < 120; ++i) {  // more than the first array of 50
    body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"\r\n\r\n";
    // Odd values hold a line that starts with "--" but is no boundary and must stay in the value.
    body += "value " + std::to_string(i) + (i % 2 ? "\r\n-- not a boundary" : "");
    body += "\r\n";
  }
  body += "--" + kBoundary + "--\r\n";
  QMW_WEB_S_UPLOAD_DECODER* d = MakeDecoder(body.size());
  QMW_WEB_S_UPLOAD_PART* parts = nullptr;
  u32 count = 0;
  ASSERT_EQ(0u, QMW_WEB_UploadDecodeBody(d, reinterpret_cast<const u8*>(body.data()), static_cast<u32>(body.size()),
                                         &parts, &count));
  ASSERT_EQ(120u, count);
  EXPECT_STREQ("f0", parts[0].pszFieldName);
  // Part data is a byte range given by pointer and length, so the string is built without relying
  // on a terminator.
  EXPECT_EQ("value 0", std::string(reinterpret_cast<const char*>(parts[0].pucData), parts[0].ulLength));
  EXPECT_STREQ("f119", parts[119].pszFieldName);
  EXPECT_EQ("value 119\r\n-- not a boundary",
            std::string(reinterpret_cast<const char*>(parts[119].pucData), parts[119].ulLength));
  QMW_WEB_UploadFreeParts(parts, count);
  // The same with the boundary quoted and a parameter after it.
  QMW_WEB_S_UPLOAD_DECODER* quoted =
      MakeDecoder(body.size(), "multipart/form-data; boundary=\"" + kBoundary + "\"; charset=utf-8");
  ASSERT_EQ(0u, QMW_WEB_UploadDecodeBody(quoted, reinterpret_cast<const u8*>(body.data()),
                                         static_cast<u32>(body.size()), &parts, &count));
  EXPECT_EQ(120u, count);
  QMW_WEB_UploadFreeParts(parts, count);
  QMW_WEB_UploadDestroyDecoder(quoted);

  // A length that differs from the Content-Length, a part without an end.
  EXPECT_EQ(0x1b000029u, QMW_WEB_UploadDecodeBody(d, reinterpret_cast<const u8*>(body.data()),
                                                  static_cast<u32>(body.size() - 1), &parts, &count));
  // Ends inside part 3: parts 0 to 2 are complete, yet the missing delimiter refuses the whole
  // body and parts must come back null.
  std::string open = body.substr(0, body.find("value 3") + 7) + std::string(200, 'z');
  QMW_WEB_S_UPLOAD_DECODER* d2 = MakeDecoder(open.size());
  EXPECT_EQ(0x1b00002bu, QMW_WEB_UploadDecodeBody(d2, reinterpret_cast<const u8*>(open.data()),
                                                  static_cast<u32>(open.size()), &parts, &count));
  EXPECT_EQ(nullptr, parts);
  // No boundary anywhere, which is told apart from a missing end: 0x1b000028, not 0x1b00002b.
  std::string none(300, 'q');
  QMW_WEB_S_UPLOAD_DECODER* d3 = MakeDecoder(none.size());
  EXPECT_EQ(0x1b000028u, QMW_WEB_UploadDecodeBody(d3, reinterpret_cast<const u8*>(none.data()),
                                                  static_cast<u32>(none.size()), &parts, &count));
  // A null body has its own code here, unlike QMW_WEB_UploadDecode, which answers 0x1b000015.
  EXPECT_EQ(0x1b000003u, QMW_WEB_UploadDecodeBody(d3, nullptr, 3, &parts, &count));
  EXPECT_EQ(0x1b000003u, QMW_WEB_UploadDecodeAll(1, nullptr, 0, &parts, &count));
  QMW_WEB_UploadDestroyDecoder(d);
  QMW_WEB_UploadDestroyDecoder(d2);
  QMW_WEB_UploadDestroyDecoder(d3);
}

}  // namespace
