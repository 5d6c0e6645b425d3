// The shipped engine scripts, run end to end by orlixcli and by the library's
// exported interface; the export table checked with nm.
#include <stdio.h>

#include "speech/engine_host.h"
#include "speech/wakeup_fixture.h"

namespace {

std::string Shell(const std::string &cmd, int *status) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

class ShippedScripts : public EngineTest {
 protected:
  std::string ScriptCfg(const std::string &extra = "") const {
    return std::string("{\"luaPath\":\"") + CAM_SOURCE_DIR + "/speech/scripts\"" + extra + "}";
  }
  // One whole turn through orlixcli on a second of tone.
  void RunCliTurn(const std::string &cfg_text);
  // One turn through orlixcli with the wake-up module on the pack, fed the
  // tone-tool sequence seq; the orlixcli output and, in *json, the file of
  // the first callback's data ("" when there was none).
  std::string RunWakeupTurn(const wakeuptest::TonePack &pack, const std::string &seq, std::string *json) {
    const std::string cfg = Put("cfg.json", ScriptCfg(",\"native\":{\"cn.wakeup\":{\"resBinPath\":\"" + pack.Path() + "\"}}"));
    const std::string param = Put("param.json", "{\"request\":{\"env\":\"\"}}");
    int status = -1;
    const std::string raw = dir_ + "/in.raw";
    Shell("sox '" + pack.Wav(seq) + "' -t raw '" + raw + "' 2>&1", &status);
    EXPECT_EQ(status, 0);
    const std::string out = Shell(std::string(ORLIXCLI) + " '" + cfg + "' '" + param + "' '" + raw + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    json->clear();
    const size_t at = out.find("callback: ");
    if (at != std::string::npos) {
      const std::string cb = out.substr(at, out.find('\n', at) - at);
      EXPECT_NE(cb.find(" type=1 "), std::string::npos) << cb;
      *json = Put("result.json", cb.substr(cb.find("data=") + 5));
    }
    return out;
  }
};

TEST(OrlixExports, SharedLibraryExportsExactlyTheSevenFunctions) {
  int status = -1;
  std::string out = Shell(std::string("nm -D --defined-only '") + ORLIX_SO + "' | awk '{print $3}' | sort", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "orlix_cancel\norlix_delete\norlix_feed\norlix_new\norlix_opt\norlix_start\norlix_stop\n");
}

TEST_F(ShippedScripts, CliRunsAWholeTurnOnSoxAudio) { RunCliTurn(ScriptCfg()); }

// The same scripts packed by the project's bundle writer run the same turn.
TEST_F(ShippedScripts, CliRunsAWholeTurnFromAScriptBundle) {
  int status = -1;
  std::string bundle = dir_ + "/scripts.lub";
  std::string out = Shell(std::string(MKLUABIN) + " " + CAM_SOURCE_DIR + "/speech/scripts '" + bundle + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find(": 2 modules, "), std::string::npos) << out;
  RunCliTurn("{\"luaPath\":\"" + bundle + "\"}");
}

void ShippedScripts::RunCliTurn(const std::string &cfg_text) {
  std::string raw = dir_ + "/tone.raw";
  int status = -1;
  Shell("sox -n -r 16000 -c 1 -b 16 '" + raw + "' synth 1 sine 440 2>&1", &status);
  ASSERT_EQ(status, 0);
  std::string cfg = Put("cfg.json", cfg_text);
  std::string param = Put("param.json", "{\"request\":{\"env\":\"\"}}");
  std::string out = Shell(std::string(ORLIXCLI) + " '" + cfg + "' '" + param + "' '" + raw + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  for (const char *line : {"orlix_new: ok\n", "orlix_start: 0 id=", "orlix_feed: 10 feeds, 32000 bytes\n",
                           "orlix_stop: 0\n", "orlix_delete: 0\n", "callbacks: 1\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // The turn's one result: type 1, JSON that jq reads, carrying the turn's id.
  size_t at = out.find("callback: ");
  ASSERT_NE(at, std::string::npos);
  std::string cb = out.substr(at, out.find('\n', at) - at);
  std::string id = out.substr(out.find("id=") + 3, out.find('\n', out.find("id=")) - out.find("id=") - 3);
  EXPECT_NE(cb.find("id=" + id + " type=1 "), std::string::npos) << cb;
  std::string json = Put("result.json", cb.substr(cb.find("data=") + 5));
  EXPECT_EQ(Shell("jq -r '\"\\(.result.status) \\(.recordId)\"' '" + json + "'", &status), "0 " + id + "\n");
  EXPECT_EQ(status, 0);
}

TEST_F(ShippedScripts, CliRejectsUnusableInput) {
  int status = -1;
  std::string cfg = Put("cfg.json", "{\"luaPath\":\"" + dir_ + "/nothing\"}");
  std::string param = Put("param.json", "{}");
  std::string raw = Put("a.raw", "");
  std::string out = Shell(std::string(ORLIXCLI) + " '" + cfg + "' '" + param + "' '" + raw + "' 2>&1", &status);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(out.find("orlix_new: failed"), std::string::npos);
  out = Shell(std::string(ORLIXCLI) + " '" + cfg + "' 2>&1", &status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(out.find("usage:"), std::string::npos);
}

TEST_F(ShippedScripts, TurnsFollowTheHostsCallingOrder) {
  orlix_engine *e = api().create(ScriptCfg().c_str());
  ASSERT_NE(e, nullptr);
  Recorder rec;
  char id[64] = "";
  EXPECT_EQ(api().feed(e, "\0\0", 2), -1);  // no turn yet
  EXPECT_EQ(api().stop(e), -1);
  EXPECT_EQ(api().start(e, "not json", id, Recorder::Callback, &rec), -1);
  EXPECT_EQ(Opt(e, 1), "{\"version\": \"2.9.4\"}");
  ASSERT_EQ(api().start(e, "{\"request\":{}}", id, Recorder::Callback, &rec), 0);
  std::string first = id;
  EXPECT_EQ(Opt(e, 2), first);
  EXPECT_EQ(api().feed(e, "\1\0\2\0", 4), 0);
  EXPECT_EQ(api().cancel(e), 0);  // a cancelled turn delivers nothing
  EXPECT_EQ(api().stop(e), -1);
  EXPECT_TRUE(rec.got.empty());
  ASSERT_EQ(api().start(e, "{\"request\":{}}", id, Recorder::Callback, &rec), 0);
  EXPECT_NE(first, id);
  EXPECT_EQ(api().stop(e), 0);
  ASSERT_EQ(rec.got.size(), 1u);
  EXPECT_EQ(rec.got[0].type, 1);
  EXPECT_EQ(rec.got[0].record_id, id);
  EXPECT_EQ(rec.got[0].data, "{\"recordId\":\"" + std::string(id) + "\",\"result\":{\"status\":0}}");
  EXPECT_EQ(api().destroy(e), 0);
}

TEST_F(ShippedScripts, WakeupConfigurationWithoutItsPackRefusesTheEngine) {
  std::string missing = ",\"native\":{\"cn.wakeup\":{\"resBinPath\":\"" + dir_ + "/none.bin\"}}";
  EXPECT_EQ(api().create(ScriptCfg(missing).c_str()), nullptr);
}

// The whole chain from the host's side on the tone model's pack: audio, front
// end, network, VAD, keyword back end, result text, wake-up module, engine
// scripts, host callback. A tone sequence gives the wake word; silence and
// noise end the turn with status 0.
TEST_F(ShippedScripts, CliReportsTheToneWakeWordAndNothingForSilenceOrNoise) {
  wakeuptest::TonePack pack;
  const struct {
    const char *seq, *want;
  } cases[] = {
      {"sil:0.5,do,mi,so,sil:0.5", "1 do mi so true true number\n"},
      {"sil:2", "0 null false true null\n"},
      {"noise:2", "0 null false true null\n"},
  };
  for (const auto &c : cases) {
    std::string json;
    const std::string out = RunWakeupTurn(pack, c.seq, &json);
    EXPECT_NE(out.find("callbacks: 1\n"), std::string::npos) << c.seq << "\n" << out;
    ASSERT_FALSE(json.empty()) << out;
    int status = -1;
    EXPECT_EQ(Shell("jq -r '.result | \"\\(.status) \\(.wakeupWord) \\(.confidence > 0.5) \\("
                    "[has(\"version\",\"lib_version\",\"vad_version\",\"status\",\"words\")] | all) \\(.frame | type)\"' '" +
                        json + "'",
                    &status),
              c.want)
        << c.seq << "\n" << out;
  }
}

// Each keyword back end, chosen by the pack's configuration, finds the tone
// word through the whole chain; with both the comm and the DNN flag the
// comm back end runs. The comm back end names the word by its display
// characters; only the DNN back end lists the words in "words".
TEST_F(ShippedScripts, EachKeywordBackEndReportsTheToneWord) {
  const struct {
    const char *edit, *seq, *want;
  } cases[] = {
      {"s/use_dnn_wakeup=1/use_dnn_wakeup=1;use_comm_wakeup=1/", "sil:0.5,do,mi,so,sil:0.5", "1 domiso 0 true {}\n"},
      {"s/use_dnn_wakeup=1/use_lstm_dp=1/", "sil:0.5,do,mi,so,sil:0.5", "1 do mi so 0 true {}\n"},
      {"s/use_dnn_wakeup=1/use_dnn_wakeup=0;use_lstm_dp=1/", "sil:0.5,so,mi,do,sil:0.5", "0 null null false {}\n"},
      {"s/use_dnn_wakeup=1/use_comm_wakeup=1/", "noise:1.5", "0 null null false {}\n"},
      {"s/use_dnn_wakeup=1/use_lstm_dp=1/", "noise:1.5", "0 null null false {}\n"},
  };
  for (const auto &c : cases) {
    wakeuptest::TonePack pack(c.edit);
    std::string json;
    const std::string out = RunWakeupTurn(pack, c.seq, &json);
    ASSERT_FALSE(json.empty()) << c.edit << "\n" << out;
    int status = -1;
    EXPECT_EQ(Shell("jq -r '.result | \"\\(.status) \\(.wakeupWord) \\(.major) \\("
                    "[has(\"confidence\",\"frame\",\"wakeup_frame\",\"vprint\")] | all) \\(.words)\"' '" + json + "'",
                    &status),
              c.want)
        << c.edit << " " << c.seq << "\n" << out;
  }
}

}  // namespace
