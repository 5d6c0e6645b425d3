// The process-wide engine log: sinks, reference counting, line format.
#include <thread>

#include "speech/engine_host.h"
#include "speech/src/libs/olx_log.h"

namespace {

// Checks the log that all engines of the process share: who chooses its sink, when it closes, and
// what a line looks like. The common script turns engine calls into predictable log text: start
// returns its parameters as the record id, feed raises its input as an error, and orlix_opt drives
// the clog module. Tests read the log file back and match lines by shape, since times and source
// line numbers vary. As the state is process-wide, a test must delete its engines before the next
// can choose a sink of its own.
class EngineLog : public EngineTest {
 protected:
  void SetUp() override {
    // The base has to run first, because Put writes into the folder it creates. In the script,
    // error(pcm, 0) uses level 0 so that Lua adds no file position and the logged message is
    // exactly the input.
    EngineTest::SetUp();
    // opt 1 tells whether clog.enable() is on; opt 2 writes its buffer with clog.log.
    Put("orlix.lua", MainScript("require 'clog'\n"
                                "function orlix_opt(opt, buf)\n"
                                "  if opt == 1 then return tostring(clog.enable()) end\n"
                                "  if opt == 2 then clog.log(buf) elseif opt == 3 then clog.log({}) end\n"
                                "  return ''\n"
                                "end\n"
                                "function orlix_start(cb, usr, p) return p end\n"
                                "function orlix_feed(pcm) error(pcm, 0) end"));
  }
  // Both arguments are inserted as raw JSON, so callers quote the output themselves. The empty log
  // name keeps Cfg from adding a prof of its own.
  std::string Prof(const std::string &enable, const std::string &output) const {
    return Cfg("", ",\"prof\":{\"enable\":" + enable + ",\"output\":" + output + "}");
  }
};

// True when text holds, at pos, a stamp "YYYY-MM-DD hh:mm:ss.mmm ".
bool StampAt(const std::string &text, size_t pos) {
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd ";
  if (text.size() < pos + shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    char c = text[pos + i];
    if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  return true;
}

// True when some line of text is a stamp, then the location "src/libs/<file>#<line> <func>()"
// and then exactly rest.
bool HasLine(const std::string &text, const std::string &location, const std::string &rest) {
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (StampAt(line, 0)) {
      // Cutting at 24 is within bounds because StampAt has already required a line at least that
      // long.
      std::string body = line.substr(24);
      size_t hash = body.find('#');
      size_t space = body.find(' ', hash);
      // An empty location asks for a line without one, such as clog.log writes, so the whole body
      // has to equal rest.
      if (location.empty() && body == rest) return true;
      // For "src/libs/orlix#12 orlix_new() x", location is "src/libs/orlix", the digits must run
      // right up to the space, and rest is " orlix_new() x" with its leading space.
      if (hash != std::string::npos && space != std::string::npos && body.substr(0, hash) == location &&
          body.find_first_not_of("0123456789", hash + 1) == space && body.substr(space) == rest)
        return true;
    }
    // The last line may lack a line feed; without this exit, start would wrap round to 0 and the
    // loop would never end.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

TEST_F(EngineLog, FirstEngineChoosesTheSink) {
  struct Case {
    const char *enable;
    bool to_file;
    bool file_output;  // "output" names the file (else the empty text)
    bool to_stdout;
    const char *clog_enable;
  };
  // 1 and true write to the file, or to standard output when the output is empty, and 0 writes
  // nowhere. With 2 neither sink gets a line, yet clog.enable() still answers 1.
  const Case cases[] = {
      {"1", true, true, false, "1"},    {"true", true, true, false, "1"}, {"1", false, false, true, "1"},
      {"0", false, true, false, "nil"}, {"2", false, true, false, "1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("enable ") + c.enable + (c.file_output ? " file" : " empty output"));
    std::string log = dir_ + "/log.txt";
    // Removed each round so that the later Exists check speaks of this engine and not of an
    // earlier one.
    unlink(log.c_str());
    // Capture has to surround the engine's whole life, as the creation line is written inside
    // create.
    testing::internal::CaptureStdout();
    orlix_engine *e = api().create(Prof(c.enable, c.file_output ? "\"" + log + "\"" : "\"\"").c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Opt(e, 1), c.clog_enable);
    EXPECT_EQ(api().destroy(e), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Exists(log), c.to_file);
    if (c.to_file) {
      EXPECT_NE(Slurp(log).find(" orlix_new ret : 0\n"), std::string::npos);
    }
    EXPECT_EQ(out.find(" orlix_new ret : 0\n") != std::string::npos, c.to_stdout) << out;
  }
}

TEST_F(EngineLog, LaterEnginesShareTheFirstSinkUntilTheLastCloses) {
  std::string one = dir_ + "/one.txt", two = dir_ + "/two.txt";
  orlix_engine *a = api().create(Cfg(one).c_str());
  // b names a different file, but a has already opened the log, so two.txt must not even be
  // created.
  orlix_engine *b = api().create(Cfg(two).c_str());
  ASSERT_TRUE(a && b);
  char id[64];
  // The script returns the parameters as the record id, so "from-b" marks the log line that
  // belongs to b.
  EXPECT_EQ(api().start(b, "from-b", id, Recorder::Callback, nullptr), 0);
  EXPECT_FALSE(Exists(two));
  EXPECT_NE(Slurp(one).find(" recordId: from-b"), std::string::npos);
  EXPECT_EQ(api().destroy(a), 0);
  // The engine that opened the log is gone by now; b's own reference has to keep the sink open.
  EXPECT_EQ(api().start(b, "still-b", id, Recorder::Callback, nullptr), 0);
  EXPECT_NE(Slurp(one).find(" recordId: still-b"), std::string::npos);
  EXPECT_EQ(api().destroy(b), 0);
  // Closed now: the next first engine reconfigures and truncates.
  orlix_engine *c = api().create(Cfg(one).c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Slurp(one).find("from-b"), std::string::npos);
  EXPECT_EQ(api().destroy(c), 0);
  // An engine without "prof" holds no reference, so deleting it cannot close
  // the log under an engine that does.
  orlix_engine *d = api().create(Cfg(two).c_str());
  orlix_engine *quiet = api().create(Cfg().c_str());
  ASSERT_TRUE(d && quiet);
  EXPECT_EQ(api().destroy(quiet), 0);
  EXPECT_EQ(api().start(d, "after-quiet", id, Recorder::Callback, nullptr), 0);
  EXPECT_NE(Slurp(two).find(" recordId: after-quiet"), std::string::npos);
  EXPECT_EQ(api().destroy(d), 0);
}

TEST_F(EngineLog, LinesCarryStampLocationAndOneLineFeed) {
  std::string log = dir_ + "/log.txt";
  orlix_engine *e = api().create(Cfg(log).c_str());
  ASSERT_NE(e, nullptr);
  // Two things could add a line feed here, the message and the logger; the search for a doubled
  // one below proves that just one is written.
  EXPECT_EQ(api().feed(e, "boom\n", 5), -10008);  // the message already ends in a line feed
  std::string text = "hello clog\n";
  // The buffer has no terminator, so the text is passed by its size alone.
  std::vector<char> buf(text.begin(), text.end());
  api().opt(e, 2, buf.data(), static_cast<int>(buf.size()));
  api().opt(e, 3, buf.data(), static_cast<int>(buf.size()));  // a table writes nothing
  EXPECT_EQ(api().destroy(e), 0);
  std::string all = Slurp(log);
  EXPECT_EQ(all.find("\n\n"), std::string::npos) << all;
  EXPECT_TRUE(HasLine(all, "src/libs/orlix", " orlix_new() orlix_new ret : 0")) << all;
  EXPECT_TRUE(HasLine(all, "src/libs/orlix", " orlix_feed() Error: boom")) << all;
  EXPECT_TRUE(HasLine(all, "", "hello clog")) << all;
  // The delete line has no message, but the space after the function name remains.
  EXPECT_TRUE(HasLine(all, "src/libs/orlix", " orlix_delete() ")) << all;
  EXPECT_EQ(all.back(), '\n');
}

TEST_F(EngineLog, LongLinesAreCutAt4095WithoutLineFeed) {
  std::string log = dir_ + "/log.txt";
  orlix_engine *e = api().create(Cfg(log).c_str());
  ASSERT_NE(e, nullptr);
  char id[64];
  std::string long_id(5000, 'L');
  // Five thousand characters exceed the log's line limit, while the record id itself is cut
  // separately to 63.
  EXPECT_EQ(api().start(e, long_id.c_str(), id, Recorder::Callback, nullptr), 0);
  EXPECT_EQ(std::string(id), long_id.substr(0, 63));
  EXPECT_EQ(api().destroy(e), 0);
  std::string all = Slurp(log);
  // Steps back to the line feed before the long line. If there were none, npos + 1 would wrap to
  // 0, the start of the file.
  size_t begin = all.rfind('\n', all.find(" recordId: LLL")) + 1;
  // With no line feed after the cut, the delete line follows directly, so its location is the
  // nearest landmark from which to find the end.
  size_t next = all.find("src/libs/orlix#", all.find(" recordId: LLL"));  // the delete line follows
  ASSERT_NE(next, std::string::npos);
  std::string cut = all.substr(begin, next - begin - 24);  // less the next line's 24-character stamp
  // The limit covers the whole line, with stamp, location and text together, not just the record
  // id.
  EXPECT_EQ(cut.size(), 4095u);
  EXPECT_EQ(cut.find('\n'), std::string::npos);
  EXPECT_EQ(cut.back(), 'L');
}

TEST_F(EngineLog, ConcurrentEnginesNeverInterleaveLines) {
  std::string log = dir_ + "/log.txt";
  // The workers have no prof and so hold no reference; this engine keeps the log open for all of
  // them and must outlive their threads.
  orlix_engine *owner = api().create(Cfg(log).c_str());
  ASSERT_NE(owner, nullptr);
  const int kThreads = 4, kStarts = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      orlix_engine *e = api().create(Cfg().c_str());
      ASSERT_NE(e, nullptr);
      // Each thread repeats a letter of its own, so a piece of another thread's line would stand
      // out inside the run of 1500.
      std::string id = "T" + std::to_string(t) + std::string(1500, static_cast<char>('a' + t));
      char out[64];
      for (int i = 0; i < kStarts; ++i) api().start(e, id.c_str(), out, Recorder::Callback, nullptr);
      api().destroy(e);
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(api().destroy(owner), 0);
  std::istringstream lines(Slurp(log));
  std::string line;
  int ids = 0;
  while (std::getline(lines, line)) {
    // A torn line would lose its stamp or its location at offset 24, so this check also covers the
    // create and delete lines.
    ASSERT_TRUE(StampAt(line, 0) && line.compare(24, 9, "src/libs/") == 0) << line.substr(0, 120);
    size_t at = line.find(" orlix_start() recordId: T");
    if (at == std::string::npos) continue;
    ++ids;
    // The marker is 26 characters long including the T, so id starts with the thread's digit: "2"
    // must be followed by 1500 times 'c'.
    std::string id = line.substr(at + 26);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id.substr(1), std::string(1500, static_cast<char>('a' + (id[0] - '0'))));
  }
  // 4 threads times 50 starts gives 200 lines: none was lost or merged with another.
  EXPECT_EQ(ids, kThreads * kStarts);
}

TEST(EngineLogStamp, ShowsUtcPlusEightWithTheDateCarried) {
  struct Case {
    time_t utc;
    long ns;
    const char *stamp;
  };
  // Eight hours are added to UTC before the date is formed, so day, month and year have to carry
  // over. Milliseconds are cut, not rounded: 999999999 ns gives .999 and does not spill into the
  // next second.
  const Case cases[] = {
      {1614900600, 42000000, "2021-03-05 07:30:00.042 "},  // 2021-03-04 23:30 UTC
      {1612124100, 999999999, "2021-02-01 04:15:00.999 "}, // 2021-01-31 20:15 UTC, last day of month
      {1640966400, 0, "2022-01-01 00:00:00.000 "},         // 2021-12-31 16:00 UTC
      {1709150400, 5000000, "2024-02-29 04:00:00.005 "},   // 2024-02-28 20:00 UTC, leap day
      {0, 0, "1970-01-01 08:00:00.000 "},
  };
  for (const Case &c : cases) {
    struct timespec ts = {c.utc, c.ns};
    char out[64];
    // The result counts the trailing space but not the terminator.
    EXPECT_EQ(olx_log_stamp(out, sizeof out, &ts), 24);
    EXPECT_STREQ(out, c.stamp);
  }
}

}  // namespace
