// A test host of the speech engine: loads liborlix.so with dlopen, as camapp's
// loader does, and offers scratch script folders and a recording callback.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "speech/orlix.h"

// The seven exports, resolved from the shared library.
struct OrlixApi {
  orlix_engine *(*create)(const char *);
  int (*destroy)(orlix_engine *);
  int (*start)(orlix_engine *, const char *, char *, orlix_callback, const void *);
  int (*feed)(orlix_engine *, const void *, int);
  int (*stop)(orlix_engine *);
  int (*cancel)(orlix_engine *);
  int (*opt)(orlix_engine *, int, void *, int);

  static const OrlixApi &Get() {
    static OrlixApi api = Load();
    return api;
  }

 private:
  template <typename F>
  static void Bind(void *so, const char *name, F *fn) {
    *fn = reinterpret_cast<F>(dlsym(so, name));
    if (*fn == nullptr) ADD_FAILURE() << "missing export " << name;
  }
  static OrlixApi Load() {
    OrlixApi api{};
    void *so = dlopen(ORLIX_SO, RTLD_NOW | RTLD_LOCAL);  // kept open: the log is process-wide
    if (so == nullptr) {
      ADD_FAILURE() << dlerror();
      return api;
    }
    Bind(so, "orlix_new", &api.create);
    Bind(so, "orlix_delete", &api.destroy);
    Bind(so, "orlix_start", &api.start);
    Bind(so, "orlix_feed", &api.feed);
    Bind(so, "orlix_stop", &api.stop);
    Bind(so, "orlix_cancel", &api.cancel);
    Bind(so, "orlix_opt", &api.opt);
    return api;
  }
};

// One delivered result.
struct Delivery {
  std::string record_id;
  int type;
  std::string data;
  int size;
  std::thread::id thread;
};

struct Recorder {
  std::vector<Delivery> got;
  static int Callback(const void *usr, const char *record_id, int type, const char *data, int size) {
    Recorder *r = static_cast<Recorder *>(const_cast<void *>(usr));
    r->got.push_back({record_id ? record_id : "", type,
                      data ? std::string(data, static_cast<size_t>(size)) : std::string(), size,
                      std::this_thread::get_id()});
    return 0;
  }
};

// A fixture with a scratch folder for scripts, logs and audio.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orlix-engine-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  const OrlixApi &api() const { return OrlixApi::Get(); }

  // Writes a file under the scratch folder (creating its folders).
  std::string Put(const std::string &rel, const std::string &text) const {
    std::string path = dir_ + "/" + rel;
    for (size_t pos = path.find('/', dir_.size() + 1); pos != std::string::npos; pos = path.find('/', pos + 1))
      mkdir(path.substr(0, pos).c_str(), 0755);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

  // An engine configuration naming the scratch folder as script place and,
  // when log is given, a log file with "enable" 1.
  std::string Cfg(const std::string &log = "", const std::string &extra = "") const {
    std::string cfg = "{\"luaPath\":\"" + dir_ + "\"";
    if (!log.empty()) cfg += ",\"prof\":{\"enable\":1,\"output\":\"" + log + "\"}";
    return cfg + extra + "}";
  }

  // The text an engine's orlix_opt returns (opt 0, 4 KiB buffer).
  std::string Opt(orlix_engine *e, int opt = 0) const {
    std::vector<char> buf(4096, 0);
    int n = api().opt(e, opt, buf.data(), static_cast<int>(buf.size()));
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
  }

  std::string dir_;
};

// A main module whose functions the tests fill in; every function left out
// answers 0 (or, for start, the record id "rid").
inline std::string MainScript(const std::string &body) {
  return "function orlix_new() return 0 end\n"
         "function orlix_start() return 'rid' end\n"
         "function orlix_feed() return 0 end\n"
         "function orlix_stop() return 0 end\n"
         "function orlix_cancel() return 0 end\n"
         "function orlix_opt() return '' end\n"
         "function orlix_delete() return 0 end\n" +
         body;
}
