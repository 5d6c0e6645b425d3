// OS and file helpers: paths, directories (checked against find), files,
// copies, line counts and the log line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qsk/core/qsk_os.h"
#include "qsk_test_util.h"

namespace {

// Takes ownership of s: the bytes are copied out before qsk_string_delete, so the pointer is dead
// after this call. With counted_zero set, len includes the terminating zero and one byte is
// dropped, so len must then be at least 1. s must not be null.
std::string S(qsk_string *s, bool counted_zero) {
  std::string r(s->data ? s->data : "", static_cast<size_t>(s->len - (counted_zero ? 1 : 0)));
  qsk_string_delete(s);
  return r;
}

TEST(QskOs, PathSplitting) {
  qsk_string *d = qsk_dir_name("a/b.cfg", '/');
  // One character plus the counted terminating zero.
  EXPECT_EQ(d->len, 2);
  EXPECT_EQ(S(d, true), "a");
  EXPECT_EQ(S(qsk_dir_name("abc", '/'), true), "");
  EXPECT_EQ(S(qsk_dir_name("/abc", '/'), true), "");
  EXPECT_EQ(S(qsk_str_right("a/b.cfg", 7, '/'), true), "b.cfg");
  EXPECT_EQ(S(qsk_str_right("abc", 3, '/'), true), "abc");
  EXPECT_EQ(S(qsk_basename("x/y/z", '/'), true), "z");
  EXPECT_EQ(S(qsk_dirname("x/y/z", '/'), true), "x/y");
  // Without a separator the result is null, so it is compared directly; S would dereference it.
  EXPECT_EQ(qsk_dirname("xyz", '/'), nullptr);
  qsk_string v;
  // The result goes into the caller's own struct, which is not passed to qsk_string_delete. Here
  // the separator stays and len counts no terminator: "a/b/c" gives the four bytes "a/b/".
  qsk_dir_name2(&v, "a/b/c", 5, '/');
  EXPECT_EQ(std::string(v.data, v.len), "a/b/");
  qsk_dir_name2(&v, "abc", 3, '/');
  EXPECT_EQ(std::string(v.data, v.len), "a");
}

TEST(QskOs, PathNormalisation) {
  // In the first row ".." cancels b, while the leading ".." of "../a" has nothing before it and
  // stays. A leading "./" is kept but an inner one is dropped.
  struct {
    const char *in, *out;
  } cases[] = {{"a/b/../c", "a/c"}, {"./a/./b", "./a/b"}, {"/x/../y", "/y"}, {"../a", "../a"},
               {"a//b/", "a/b"},    {"/", ""},            {"a/b/../../c", "a/c"}};
  for (auto &c : cases) {
    char buf[64];
    int n = qsk_real_fn(c.in, static_cast<int>(std::strlen(c.in)), buf, sizeof buf, '/');
    // A return of -1 would become a huge size_t as a length, so it is read as an empty string.
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), c.out) << c.in;
  }
  char small[4];
  EXPECT_EQ(qsk_real_fn("abcdef/g", 8, small, sizeof small, '/'), -1);  // never past the buffer
}

TEST(QskOs, MakeDirectoriesWithSafeMode) {
  qsktest::TempDir dir;
  std::string p = dir / "a/b/c";
  // With a last argument of 0 the final component is taken as a file name, so a and a/b are made
  // but c is not; 1 makes c as well.
  EXPECT_EQ(qsk_mkdir_p(p.c_str(), '/', 0), 0);
  EXPECT_EQ(qsk_is_dir((dir / "a/b").c_str()), 1);
  EXPECT_EQ(qsk_is_dir(p.c_str()), 0);
  EXPECT_EQ(qsk_mkdir_p(p.c_str(), '/', 1), 0);
  EXPECT_EQ(qsk_is_dir(p.c_str()), 1);
  EXPECT_EQ(qsk_mkdir_p(p.c_str(), '/', 1), 0);  // existing: no error
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u);  // never group- or world-writable
  // A regular file stands where a directory is needed, so the creation below fails whatever rights
  // the user has.
  qsktest::WriteFile(dir / "file", "x");
  testing::internal::CaptureStdout();
  EXPECT_NE(qsk_mkdir_p((dir / "file/sub/x").c_str(), '/', 1), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("create failed."), std::string::npos);
}

TEST(QskOs, DirectoryWalkEqualsFind) {
  qsktest::TempDir dir;
  for (const char *f : {"a.txt", "sub/b.bin", "sub/deeper/c", "sub2/d e", ".hidden"})
    qsktest::WriteFile(dir / f, f);
  ASSERT_EQ(::symlink("a.txt", (dir / "link").c_str()), 0);  // not a regular file: skipped
  std::vector<std::string> ours;
  // The lambda captures nothing and reaches the vector through the user pointer. Returning 0 lets
  // the walk go on.
  int r = qsk_dir_walk(dir.path().c_str(), &ours, [](void *u, qsk_string *p) {
    static_cast<std::vector<std::string> *>(u)->emplace_back(p->data, p->len);
    return 0;
  });
  EXPECT_EQ(r, 0);
  // The walk promises no order here. std::sort compares bytes, which matches sort under LC_ALL=C.
  std::sort(ours.begin(), ours.end());
  std::string joined;
  for (auto &s : ours) joined += s + "\n";
  EXPECT_EQ(joined, qsktest::Run("find '" + dir.path() + "' -type f | LC_ALL=C sort"));
  int calls = 0;
  // A nonzero callback result stops the walk and becomes its return value: the second call gives
  // 7, so three of the five regular files are not visited.
  EXPECT_EQ(qsk_dir_walk(dir.path().c_str(), &calls, [](void *u, qsk_string *) { return ++*static_cast<int *>(u) == 2 ? 7 : 0; }), 7);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(qsk_dir_walk((dir / "missing").c_str(), nullptr, nullptr), -1);
}

TEST(QskOs, FilesLinesAndCopies) {
  qsktest::TempDir dir;
  qsktest::WriteFile(dir / "empty", "");
  // Starts at -1 so that the 0 expected below must have been written by the call. Even an empty
  // file yields a buffer holding a zero byte, which the caller frees.
  int len = -1;
  char *buf = file_read_buf((dir / "empty").c_str(), &len);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(buf[0], 0);
  std::free(buf);
  EXPECT_EQ(file_read_buf((dir / "none").c_str(), &len), nullptr);
  qsktest::WriteFile(dir / "lines", "a\n\nb");
  EXPECT_EQ(qsk_file_lines((dir / "lines").c_str()), 2);
  EXPECT_EQ(qsk_file_lines2((dir / "lines").c_str()), 2);
  EXPECT_EQ(qsk_file_lines((dir / "none").c_str()), 0);
  EXPECT_EQ(qsk_file_size((dir / "lines").c_str()), 4);

  std::string data(5000, 'q');
  // Missing parents, deep/er here and copy below, are created on the way.
  EXPECT_EQ(file_write_buf((dir / "deep/er/out.bin").c_str(), data.data(), 5000), 0);
  EXPECT_EQ(qsktest::ReadFile(dir / "deep/er/out.bin"), data);
  EXPECT_EQ(qsk_file_copy((dir / "deep/er/out.bin").c_str(), (dir / "copy/x.bin").c_str(), '/'), 0);
  EXPECT_EQ(qsktest::ReadFile(dir / "copy/x.bin"), data);
  EXPECT_EQ(qsk_file_copy((dir / "none").c_str(), (dir / "y").c_str(), '/'), -1);
  // A destination that cannot be created is a failure, not a success.
  EXPECT_EQ(qsk_file_copy((dir / "lines").c_str(), dir.path().c_str(), '/'), -1);
  FILE *src = std::fopen((dir / "lines").c_str(), "rb");
  // Copies at most 2 bytes from the open stream, so "a\n\nb" is cut to "a\n". The stream is left
  // open for the caller to close.
  EXPECT_EQ(qsk_file_copy2(src, (dir / "part").c_str(), '/', 2), 0);
  std::fclose(src);
  EXPECT_EQ(qsktest::ReadFile(dir / "part"), "a\n");

  // The lengths leave out the terminator: "/nonexistent" is 12 bytes.
  qsk_string dirs[] = {{const_cast<char *>("/nonexistent"), 12}, {const_cast<char *>(dir.path().c_str()),
                                                                   static_cast<int>(dir.path().size())}};
  char found[4096];
  // The first directory has no such file, so the search has to move on to the second.
  const char *f = qsk_search_file("lines", dirs, 2, found, sizeof found);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(f), dir / "lines");
  char tiny[8];
  // A joined path that does not fit the buffer gives null, not a shortened path.
  EXPECT_EQ(qsk_search_file("lines", dirs, 2, tiny, sizeof tiny), nullptr);
}

// Digits and literal characters: 'd' stands for one digit, '+' for one or
// more digits, anything else for itself.
bool Shape(const std::string &text, const std::string &pattern) {
  // Matching is greedy and does not step back: '+' takes the whole run of digits, so a pattern
  // must not put a digit straight after it.
  size_t t = 0;
  for (char p : pattern) {
    if (p == 'd' || p == '+') {
      // The cast matters because isdigit is undefined for negative char values.
      if (t >= text.size() || !std::isdigit(static_cast<unsigned char>(text[t]))) return false;
      ++t;
      if (p == '+')
        while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) ++t;
    } else if (t >= text.size() || text[t++] != p) {
      return false;
    }
  }
  return t == text.size();
}

TEST(QskOs, TimeStampsAndLogLine) {
  char buf[64];
  int n = qsk_os_timestamp(buf, sizeof buf);
  EXPECT_TRUE(Shape(std::string(buf, n), "dddd-dd-dd-dd:dd:dd.+")) << buf;
  n = qsk_get_build_timestamp(buf, sizeof buf);
  EXPECT_TRUE(Shape(std::string(buf, n), "dddd.+.+.dd:dd:dd")) << buf;
  // Proves the unit: a count in seconds would be a thousand times too small.
  EXPECT_GT(time_get_ms(), 1.6e12);
  testing::internal::CaptureStdout();
  qsk_utils_log_print(0, "TAG", "f.c", "fn", 12, "hello %d", 5);
  std::string line = testing::internal::GetCapturedStdout();
  // The tag is padded on the left to five characters. The literal part of the pattern must contain
  // no 'd' or '+', since Shape would read them as digits.
  EXPECT_TRUE(Shape(line, "dddd-dd-dd dd:dd:dd [  TAG]\thello 5\t\t[f.c], [fn],[12]\n")) << line;
}

}  // namespace
