// orlixcli: a command-line host of the speech engine. It creates one engine
// from a configuration JSON file, runs one turn with a parameter JSON file on
// a raw 16 kHz 16-bit mono PCM file (fed in pieces, as the camera does about
// every 100 ms) and prints every result callback and every call's result.
// A callback line tells how many bytes had been fed when it came ("fed=",
// counting the feed it came from), so a long recording can be scored.
// With --turns it goes on as the camera does: a feed that brought a result
// ends the turn (stop), and the next turn starts with the next feed.
//
//   orlixcli [--turns] CFG.json PARAM.json AUDIO.raw [BYTES_PER_FEED]
//
// Exit status: 0 when every call succeeded, 1 on a usage or file error, 2
// when an engine call failed.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "speech/orlix.h"

namespace {

size_t g_fed = 0;  // bytes handed to the engine, the running feed included

bool ReadFile(const char *path, std::string *out) {
  FILE *fp = fopen(path, "rb");
  if (fp == nullptr) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out->append(buf, n);
  bool ok = ferror(fp) == 0;
  fclose(fp);
  return ok;
}

int PrintCallback(const void *usrdata, const char *record_id, int type, const char *data, int size) {
  int *count = static_cast<int *>(const_cast<void *>(usrdata));
  ++*count;
  printf("callback: id=%s type=%d size=%d fed=%zu data=", record_id ? record_id : "", type, size, g_fed);
  if (data != nullptr && size > 0) fwrite(data, 1, static_cast<size_t>(size), stdout);
  printf("\n");
  fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const bool turns = argc > 1 && std::string(argv[1]) == "--turns";
  if (turns) {
    --argc;
    ++argv;
  }
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: orlixcli [--turns] CFG.json PARAM.json AUDIO.raw [BYTES_PER_FEED]\n");
    return 1;
  }
  std::string cfg, param, audio;
  for (auto [path, text] : {std::pair{argv[1], &cfg}, {argv[2], &param}, {argv[3], &audio}}) {
    if (!ReadFile(path, text)) {
      fprintf(stderr, "cannot read %s\n", path);
      return 1;
    }
  }
  long step = argc == 5 ? strtol(argv[4], nullptr, 10) : 3200;
  if (step <= 0 || step > (1 << 24)) {
    fprintf(stderr, "bad feed size %s\n", argv[4]);
    return 1;
  }

  orlix_engine *engine = orlix_new(cfg.c_str());
  printf("orlix_new: %s\n", engine ? "ok" : "failed");
  if (engine == nullptr) return 2;

  int callbacks = 0;
  int failures = 0;
  char record_id[64] = {0};
  int rc = orlix_start(engine, param.c_str(), record_id, PrintCallback, &callbacks);
  printf("orlix_start: %d id=%s\n", rc, record_id);
  if (rc != 0) ++failures;

  if (rc == 0) {
    size_t feeds = 0;
    for (size_t pos = 0; pos < audio.size(); pos += static_cast<size_t>(step), ++feeds) {
      size_t n = audio.size() - pos < static_cast<size_t>(step) ? audio.size() - pos : static_cast<size_t>(step);
      g_fed = pos + n;
      const int before = callbacks;
      rc = orlix_feed(engine, audio.data() + pos, static_cast<int>(n));
      if (rc != 0) {
        printf("orlix_feed: %d at byte %zu\n", rc, pos);
        ++failures;
        break;
      }
      if (turns && callbacks != before && pos + n < audio.size()) {
        rc = orlix_stop(engine);
        if (rc == 0) rc = orlix_start(engine, param.c_str(), record_id, PrintCallback, &callbacks);
        if (rc != 0) {
          printf("next turn: %d at byte %zu\n", rc, pos + n);
          ++failures;
          break;
        }
      }
    }
    printf("orlix_feed: %zu feeds, %zu bytes\n", feeds, audio.size());
    rc = orlix_stop(engine);
    printf("orlix_stop: %d\n", rc);
    if (rc != 0) ++failures;
  }
  rc = orlix_delete(engine);
  printf("orlix_delete: %d\n", rc);
  if (rc != 0) ++failures;
  printf("callbacks: %d\n", callbacks);
  return failures ? 2 : 0;
}
