// qsk_vprint: enrols, verifies and removes voiceprint speakers
// through the voiceprint's plain interface, so that the speaker file and
// the decisions can be checked from outside. The configuration is a file,
// or with --pack a resource pack; "train_ivct.txt" lies beside it. PCM is
// raw 16-bit little-endian mono, one file per utterance.
//
//   qsk_vprint [--pack] CFG enrol NAME PCM...   one sample per file
//   qsk_vprint [--pack] CFG verify PCM          prints the speaker or "others"
//   qsk_vprint [--pack] CFG remove NAME
//
// Exit status 0 on success, 1 on bad use, 2 when the configuration fails to
// load, 3 when audio cannot be read, 4 when the engine refuses.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "qsk/api/spk_test.h"
#include "qsk/api/spk_train.h"

namespace {

bool ReadPcm(const char *path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: qsk_vprint [--pack] CFG enrol NAME PCM...\n"
               "       qsk_vprint [--pack] CFG verify PCM\n"
               "       qsk_vprint [--pack] CFG remove NAME\n");
  return 1;
}

int Enrol(spk_handle *h, const char *name, char **files, int n) {
  if (spk_train_register(h, name, n) != 0) return 4;
  for (int i = 0; i < n; ++i) {
    std::string pcm;
    if (!ReadPcm(files[i], &pcm)) return 3;
    if (spk_train_feed(h, pcm.data(), static_cast<int>(pcm.size())) != 0 || spk_train_feed_end(h) != 0) return 4;
  }
  return spk_train_end_register(h) == 0 && spk_train_save_register_resource(h) == 0 ? 0 : 4;
}

}  // namespace

int main(int argc, char **argv) {
  int i = 1;
  const int is_pack = i < argc && std::strcmp(argv[i], "--pack") == 0 ? (++i, 1) : 0;
  if (argc - i < 3) return Usage();
  const char *cfg = argv[i];
  const std::string cmd = argv[i + 1];
  char **args = argv + i + 2;
  const int nargs = argc - i - 2;
  if (cmd == "verify") {
    if (nargs != 1) return Usage();
    std::string pcm;
    if (!ReadPcm(args[0], &pcm)) return 3;
    spk_handle *h = spk_test_new(cfg, is_pack);
    if (!h) return 2;
    char name[100] = {0};
    int flag = 0;
    int rc = spk_test_feed(h, pcm.data(), static_cast<int>(pcm.size())) == 0 && spk_test_end(h) == 0 ? 0 : 4;
    if (rc == 0) spk_test_result(h, "", name, &flag);
    spk_test_delete(h);
    std::fflush(stdout);
    if (rc == 0) std::printf("%s\n", name);
    return rc;
  }
  if ((cmd == "enrol" && nargs < 2) || (cmd == "remove" && nargs != 1) || (cmd != "enrol" && cmd != "remove"))
    return Usage();
  spk_handle *h = spk_train_new(cfg, is_pack);
  if (!h) return 2;
  int rc;
  if (cmd == "enrol") rc = Enrol(h, args[0], args + 1, nargs - 1);
  else rc = spk_train_unregister(h, args[0]) == 0 ? 0 : 4;
  spk_train_delete(h);
  return rc;
}
