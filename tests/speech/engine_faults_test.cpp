// The engine's exported calls against what a host must survive: packs the
// engine cannot run, memory failures inside a call, handles used after
// their delete, calls from inside the engine's own callback, and a seeded
// random host that mixes all seven calls, feed sizes and bad arguments on
// the shipped scripts and the tone model (run under ASan).
#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "speech/alloc_failure.h"
#include "speech/orlix.h"
#include "speech/wakeup_fixture.h"

namespace {

using wakeuptest::TonePack;

const char kTurn[] = R"({"request":{"env":""}})";

std::string EngineCfg(const std::string &pack) {
  return std::string(R"({"luaPath":")") + CAM_SOURCE_DIR + R"(/speech/scripts","native":{"cn.wakeup":{"resBinPath":")" +
         pack + R"("}}})";
}

// What the host's callback saw, per engine.
struct Host {
  orlix_engine *engine = nullptr;
  std::vector<std::string> results;  // type-1 texts, recordId left out
  int reentry = 0;                   // a call made from inside the callback, when asked
  bool call_back_in = false;
  static int Callback(const void *usr, const char *, int type, const char *data, int size) {
    Host *h = static_cast<Host *>(const_cast<void *>(usr));
    if (type == 1) {
      std::string text(data, static_cast<size_t>(size));
      const size_t at = text.find(",\"result\":");
      h->results.push_back(at == std::string::npos ? text : text.substr(at + 1));
    }
    if (h->call_back_in) h->reentry = orlix_feed(h->engine, "ab", 2);
    return 0;
  }
};

// A turn: start, the PCM in pieces of `piece` bytes, stop.
int Turn(Host *h, const std::string &pcm, size_t piece) {
  char rid[64] = {};
  int rc = orlix_start(h->engine, kTurn, rid, Host::Callback, h);
  for (size_t at = 0; rc == 0 && at < pcm.size(); at += piece)
    rc = orlix_feed(h->engine, pcm.data() + at, static_cast<int>(std::min(piece, pcm.size() - at)));
  return rc != 0 ? rc : orlix_stop(h->engine);
}

// A pack whose window cannot be allocated used to load and then end the
// host at the first start (an exception through the script runtime).
TEST(EngineFaults, PackTheEngineCannotRunIsRefusedAtCreation) {
  TonePack pack("s/wmax=20/wmax=2000000000/");
  testing::internal::CaptureStdout();
  orlix_engine *e = orlix_new(EngineCfg(pack.Path()).c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(e, nullptr);
  orlix_delete(e);
}

// A memory failure inside a call (here the wake-up start's rings) is the
// call's error code; the engine then runs its next turn normally.
TEST(EngineFaults, MemoryFailureInsideACallIsAnErrorCode) {
  TonePack pack;
  const std::string cfg = EngineCfg(pack.Path());
  Host h;
  h.engine = orlix_new(cfg.c_str());
  ASSERT_NE(h.engine, nullptr);
  const std::string word = pack.Audio("sil:0.5,do,mi,so,sil:0.5");
  char rid[64] = {};
  int start = 0;
  orlix_engine *second = nullptr;
  int refused = 0;
  {
    qsktest::FailingAllocations failing;
    start = orlix_start(h.engine, kTurn, rid, Host::Callback, &h);
    second = orlix_new(cfg.c_str());
    refused = failing.refused();
  }
  EXPECT_EQ(start, ORLIX_ERR_START);
  EXPECT_EQ(second, nullptr);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(Turn(&h, word, 3200), 0);
  ASSERT_EQ(h.results.size(), 1u);
  EXPECT_NE(h.results[0].find("\"status\":1,\"wakeupWord\":\"do mi so\""), std::string::npos) << h.results[0];
  EXPECT_EQ(orlix_delete(h.engine), 0);
}

// A deleted handle is no longer read: every call on it is refused with -1.
TEST(EngineFaults, DeletedHandleGetsAnErrorCode) {
  TonePack pack;
  orlix_engine *e = orlix_new(EngineCfg(pack.Path()).c_str());
  ASSERT_NE(e, nullptr);
  orlix_engine *other = orlix_new(EngineCfg(pack.Path()).c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(orlix_delete(e), 0);
  char rid[64] = {};
  char buf[16] = {};
  Host h;
  EXPECT_EQ(orlix_delete(e), ORLIX_ERR_ARG);
  EXPECT_EQ(orlix_start(e, kTurn, rid, Host::Callback, &h), ORLIX_ERR_ARG);
  EXPECT_EQ(orlix_feed(e, "ab", 2), ORLIX_ERR_ARG);
  EXPECT_EQ(orlix_stop(e), ORLIX_ERR_ARG);
  EXPECT_EQ(orlix_cancel(e), ORLIX_ERR_ARG);
  EXPECT_EQ(orlix_opt(e, 1, buf, sizeof buf), ORLIX_ERR_ARG);
  // The other engine is untouched.
  EXPECT_GT(orlix_opt(other, 1, buf, sizeof buf), 0);
  EXPECT_EQ(orlix_delete(other), 0);
  EXPECT_EQ(orlix_delete(other), ORLIX_ERR_ARG);
}

// A call on the handle from inside its own callback gets EDEADLK instead of
// hanging the host's thread.
TEST(EngineFaults, CallFromInsideTheCallbackIsRefused) {
  TonePack pack;
  Host h;
  h.engine = orlix_new(EngineCfg(pack.Path()).c_str());
  ASSERT_NE(h.engine, nullptr);
  h.call_back_in = true;
  EXPECT_EQ(Turn(&h, pack.Audio("sil:0.5,do,mi,so,sil:0.5"), 3200), 0);
  EXPECT_EQ(h.results.size(), 1u);
  EXPECT_EQ(h.reentry, EDEADLK);
  EXPECT_EQ(orlix_delete(h.engine), 0);
}

// The seeded random host. Between its steps it checks what every host
// relies on: each call's result is one of its codes, a turn delivers at
// most one result and a stopped turn exactly one, a turn fed one whole
// clip from its start delivers the same result whatever the feed sizes,
// and a deleted handle answers -1.
TEST(EngineFaults, RandomCallOrdersAndFeedSizes) {
  TonePack pack;
  TonePack bad("s/wsmooth=10/wsmooth=0/");
  const std::string clip = pack.Audio("sil:0.3,do,mi,so,sil:0.3,noise:0.3");
  const std::string cfg = EngineCfg(pack.Path());
  // The reference: the clip in 100 ms pieces.
  Host ref;
  ref.engine = orlix_new(cfg.c_str());
  ASSERT_NE(ref.engine, nullptr);
  ASSERT_EQ(Turn(&ref, clip, 3200), 0);
  ASSERT_EQ(ref.results.size(), 1u);
  const std::string expected = ref.results[0];
  ASSERT_EQ(orlix_delete(ref.engine), 0);

  struct Slot {
    Host host;
    bool turn = false;       // a turn is running
    size_t fed = 0;          // clip bytes fed in order since the start
    bool only_clip = false;  // the turn heard nothing but the clip, in order
    size_t delivered_before = 0;
  };
  Slot slots[2];
  std::vector<orlix_engine *> deleted;
  std::mt19937 rng(20240611);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const size_t sizes[] = {0, 1, 2, 3, 639, 640, 3199, 3200, 3201, 16000, 64001};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int steps = 0;
  testing::internal::CaptureStdout();
  for (; std::chrono::steady_clock::now() < end; ++steps) {
    SCOPED_TRACE("step " + std::to_string(steps));
    Slot &s = slots[pick(2)];
    Host &h = s.host;
    const int what = h.engine ? pick(10) : 0;
    char rid[64] = {};
    char buf[32] = {};
    if (what == 0) {  // create
      if (h.engine) continue;
      h = Host();
      s = Slot();
      if (pick(4) == 0) {
        EXPECT_EQ(orlix_new(EngineCfg(bad.Path()).c_str()), nullptr);
        continue;
      }
      h.engine = orlix_new(cfg.c_str());
      ASSERT_NE(h.engine, nullptr);
    } else if (what == 1) {  // start, sometimes with bad parameters
      const bool good = pick(5) != 0;
      const int rc = orlix_start(h.engine, good ? kTurn : "{not json", rid, Host::Callback, &h);
      EXPECT_EQ(rc, good ? 0 : -1);
      if (good) {
        s.turn = true;
        s.fed = 0;
        s.only_clip = true;
        s.delivered_before = h.results.size();
      }
    } else if (what <= 5) {  // feed: the clip in order, or noise, or bad arguments
      const int kind = pick(8);
      int rc;
      if (kind == 0) {
        EXPECT_EQ(orlix_feed(h.engine, nullptr, 5), -1);
        EXPECT_EQ(orlix_feed(h.engine, "x", -3), -1);
        rc = orlix_feed(h.engine, nullptr, 0);
      } else if (kind == 1) {
        const std::string noise = clip.substr(clip.size() - 9600, sizes[pick(11)] % 9600);
        rc = orlix_feed(h.engine, noise.data(), static_cast<int>(noise.size()));
        if (!noise.empty()) s.only_clip = false;
      } else {
        const size_t n = std::min(sizes[pick(11)], clip.size() - s.fed);
        rc = orlix_feed(h.engine, clip.data() + s.fed, static_cast<int>(n));
        s.fed += n;
      }
      EXPECT_EQ(rc, s.turn ? 0 : -1);
    } else if (what == 6) {  // stop
      const bool whole = s.turn && s.only_clip && s.fed == clip.size();
      EXPECT_EQ(orlix_stop(h.engine), s.turn ? 0 : -1);
      if (s.turn) {
        EXPECT_EQ(h.results.size(), s.delivered_before + 1);
        if (whole && h.results.size() == s.delivered_before + 1) {
          EXPECT_EQ(h.results.back(), expected);
        }
      }
      s.turn = false;
    } else if (what == 7) {  // cancel
      EXPECT_EQ(orlix_cancel(h.engine), 0);
      s.turn = false;
    } else if (what == 8) {  // options, some with a bad size
      const int size = pick(3) == 0 ? 0 : 1 + pick(static_cast<int>(sizeof buf));
      const int rc = orlix_opt(h.engine, 1 + pick(3), buf, size);
      if (size == 0) {
        EXPECT_EQ(rc, -1);
      } else {
        EXPECT_TRUE(rc >= 0 && rc <= size) << rc;
      }
    } else {  // delete; then the freed handle is tried
      EXPECT_EQ(orlix_delete(h.engine), 0);
      deleted.push_back(h.engine);
      h.engine = nullptr;
      s.turn = false;
    }
    if (s.turn) {
      EXPECT_LE(h.results.size(), s.delivered_before + 1);
    }
    if (!deleted.empty() && pick(4) == 0) {
      orlix_engine *gone = deleted[static_cast<size_t>(pick(static_cast<int>(deleted.size())))];
      bool reused = false;  // the allocator may hand the address to a newer engine
      for (const Slot &o : slots) reused = reused || o.host.engine == gone;
      if (!reused) {
        EXPECT_EQ(orlix_feed(gone, "ab", 2), -1);
        EXPECT_EQ(orlix_delete(gone), -1);
      }
    }
  }
  testing::internal::GetCapturedStdout();
  for (Slot &s : slots) EXPECT_EQ(orlix_delete(s.host.engine), 0);
  EXPECT_GT(steps, 50);
}

}  // namespace
