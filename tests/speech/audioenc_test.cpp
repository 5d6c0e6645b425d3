// The scripts' audio encoder: Ogg Speex streams that speexdec and ffprobe
// read back, page forcing, and the header's variable bit-rate flag.
#include <stdlib.h>

#include "speech/lua_runner.h"

namespace {

// The Lua state in lua_ outlives each Run call, so the globals that SetUp defines, and those a
// test sets, can be used by later scripts of the same test.
class AudioEnc : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty directory the paths built below would start at the file system root.
    ASSERT_FALSE(dir_.empty());
    // tone maps negative samples to two's complement before splitting them, low byte first: -2
    // becomes 65534, bytes 254 and 255. record collects a stream: the encoder's callback gets one
    // page per call, writes its head before its body, and keeps the first page's body so a test
    // can inspect the Speex header. The file stays open, so the caller must close it before
    // another program reads it.
    lua_.Run(R"(
      audioenc = require 'audioenc'
      -- one second of a 440 Hz tone as little-endian 16-bit samples
      function tone(rate, secs)
        local t = {}
        for i = 0, rate * secs - 1 do
          local v = math.floor(8000 * math.sin(2 * math.pi * 440 * i / rate))
          if v < 0 then v = v + 65536 end
          t[#t + 1] = string.char(v % 256, math.floor(v / 256))
        end
        return table.concat(t)
      end
      function record(path)
        local rec = { pages = 0, file = io.open(path, 'wb') }
        rec.enc = audioenc.new(nil, function(user, body, blen, head, hlen)
          assert(#body == blen and #head == hlen)
          rec.pages = rec.pages + 1
          if rec.pages == 1 then rec.first = body end
          rec.file:write(head, body)
          return 0
        end)
        return rec
      end
    )");
  }
  LuaRunner lua_;
  qsktest::TempDir tmp_;
  // Members are initialised in declaration order, so this must stay below tmp_.
  const std::string dir_ = tmp_.path();
};

TEST_F(AudioEnc, StreamsDecodeWithSpeexdecAndFfprobe) {
  struct Case {
    int rate;
    int vbr;
  };
  for (const Case &c : {Case{8000, 0}, Case{16000, 0}, Case{16000, 1}}) {
    std::string spx = dir_ + "/out" + std::to_string(c.rate) + "_" + std::to_string(c.vbr) + ".spx";
    // head_pages is read before any audio goes in, so it counts what start alone wrote. The piece
    // size of 777 bytes is odd, so pieces end in the middle of a 16-bit sample and the encoder has
    // to join the halves across calls.
    std::string code = "local r = record('" + spx + "') " +
                       "local rc = r.enc:start(" + std::to_string(c.rate) + ", 1, 16, {spx_quality = 8, spx_complexity = 2, spx_vbr = " +
                       std::to_string(c.vbr) + "}) " +
                       "local head_pages = r.pages " +
                       "local pcm = tone(" + std::to_string(c.rate) + ", 1) " +
                       "for i = 1, #pcm, 777 do r.enc:encode(pcm:sub(i, i + 776), 777) end " +
                       "r.enc:stop() r.file:close() " +
                       // the Speex header keeps its variable bit-rate flag at byte 60
                       "return rc, head_pages, string.byte(r.first, 61), string.byte(r.first, 1, 5)";
    std::string out = lua_.Run(code);
    // Run joins the returned values with a bar; 83, 112, 101, 101, 120 are the letters of "Speex".
    EXPECT_EQ(out, "0|2|" + std::to_string(c.vbr) + "|83|112|101|101|120") << spx;
    std::string probe = CommandOutput("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
                                      "-show_entries format=duration -of default=nw=1 " + spx);
    EXPECT_NE(probe.find("codec_name=speex"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << probe;
    // The 9 skips the length of "duration="; atof stops at the end of the number.
    double duration = atof(probe.substr(probe.find("duration=") + 9).c_str());
    EXPECT_NEAR(duration, 1.0, 0.1) << probe;
    std::string wav = spx + ".wav";
    // The echo puts speexdec's exit status into the captured text, where the next check finds it.
    std::string dec = CommandOutput("speexdec " + spx + " " + wav + " 2>&1; echo rc=$?");
    EXPECT_NE(dec.find("rc=0"), std::string::npos) << dec;
    std::string wprobe = CommandOutput("ffprobe -v error -show_entries stream=sample_rate -show_entries format=duration "
                                       "-of default=nw=1 " + wav);
    EXPECT_NE(wprobe.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << wprobe;
    EXPECT_NEAR(atof(wprobe.substr(wprobe.find("duration=") + 9).c_str()), 1.0, 0.1) << wprobe;
  }
}

TEST_F(AudioEnc, PagesAreForcedEverySixPacketsAndStopEndsTheStream) {
  std::string spx = dir_ + "/short.spx";
  // At 8000 Hz a packet takes 160 samples, 320 bytes. The first 500 bytes fill one and leave 180;
  // the next 1420 make that 1600, five more packets, so the sixth forces page three. r is global
  // because a later script uses it.
  std::string out = lua_.Run("r = record('" + spx + "') r.enc:start(8000, 1, 16, {}) "
                             "local before = r.pages "
                             "r.enc:encode(string.rep('\\0', 500), 500) "  // one packet, 90 samples kept
                             "local one = r.pages "
                             "r.enc:encode(string.rep('\\0', 5 * 320 - 180), 5 * 320 - 180) "  // packets 2..6
                             "local six = r.pages "
                             "r.enc:stop() r.file:close() "
                             "return before, one, six, r.enc:encode('xx', 2), r.enc:start(44100, 1, 16, {}), "
                             "r.enc:start(8000, 2, 16, {})");
  EXPECT_EQ(out, "2|2|3|-1|-1|-1");
  // Header, comment, the forced page of six packets, and the last page.
  EXPECT_EQ(CommandOutput("grep -a -o OggS " + spx + " | wc -l"), "4\n");
  EXPECT_NE(CommandOutput("speexdec " + spx + " " + spx + ".wav 2>&1; echo rc=$?").find("rc=0"), std::string::npos);
  // An encoder that was never started refuses audio, and the stopped one is still a userdata.
  EXPECT_EQ(lua_.Run("local r2 = record('" + dir_ + "/never.spx') return r2.enc:encode('abcd', 4), "
                     "tostring(r.enc):match('^userdata') ~= nil"),
            "-1|true");
}

}  // namespace
