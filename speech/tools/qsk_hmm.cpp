// qsk_hmm: loads HMM sets the way the detectors do and writes them back, so
// that models can be made, converted and checked from outside.
//
//   qsk_hmm convert [OPTIONS] MODEL OUT     model in text (or --binary) form
//   qsk_hmm list [OPTIONS] MODEL OUT        the set's HMM list as text
//   qsk_hmm list-bin [OPTIONS] MODEL OUT    the set's HMM list in binary form
//   qsk_hmm score [OPTIONS] MODEL HMM...    log-likelihoods of frames
//
// Options: --list FILE (text HMM list loaded first; without it every
// definition makes its HMM), --bin-list FILE (binary HMM list), --le (the
// model's binary numbers are little-endian), --binary and --out-le (output
// form of convert), --state N (emitting state scored, default 2).
// score reads frames from standard input, one per line as white-space
// separated numbers, and prints per frame one "%.9g" value per HMM.
// Exit status 0 on success, 1 on bad use, 2 when a model or list fails to
// load, 3 when a file cannot be read or written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "qsk/vite/model/qsk_hmmset_load.h"
#include "qsk/vite/model/qsk_hmmset_write.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qsk_hmm convert|list|list-bin|score [--list FILE|--bin-list FILE] [--le] [--binary] [--out-le]"
               " [--state N] MODEL OUT|HMM...\n");
  return 1;
}

struct Set {
  qsk_label *labels = qsk_label_new(1033);
  qsk_hmmset *set = labels ? qsk_hmmset_new(labels) : nullptr;
  ~Set() {
    qsk_hmmset_delete(set);
    qsk_label_delete(labels);
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  std::string list, bin_list;
  bool le = false, binary = false, out_le = false;
  int state = 2, i = 2;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (!std::strcmp(argv[i], "--list") && i + 1 < argc) list = argv[++i];
    else if (!std::strcmp(argv[i], "--bin-list") && i + 1 < argc) bin_list = argv[++i];
    else if (!std::strcmp(argv[i], "--le")) le = true;
    else if (!std::strcmp(argv[i], "--binary")) binary = true;
    else if (!std::strcmp(argv[i], "--out-le")) out_le = true;
    else if (!std::strcmp(argv[i], "--state") && i + 1 < argc) state = std::atoi(argv[++i]);
    else return Usage();
  }
  if (argc - i < 2) return Usage();
  const char *model = argv[i];

  Set s;
  if (!s.set) return 3;
  if (le) s.set->flags |= QSK_HMMSET_MMF_LE;
  if (list.empty() && bin_list.empty()) qsk_hmmset_set_hmm_load_type(s.set, 0);
  if (!list.empty() && qsk_source_load_file(s.set, qsk_hmmset_load_list, list.c_str())) return 2;
  if (!bin_list.empty() && qsk_source_load_file(s.set, qsk_hmmset_load_list2, bin_list.c_str())) return 2;
  if (qsk_source_load_file(s.set, qsk_hmmset_load_model, model)) return 2;

  if (cmd == "score") {
    std::vector<qsk_state *> states;
    for (int k = i + 1; k < argc; ++k) {
      qsk_hmm *h = qsk_hmmset_find_hmm(s.set, argv[k], static_cast<int>(std::strlen(argv[k])));
      if (!h || !h->states || state < 2 || state >= h->nstate) {
        std::fprintf(stderr, "qsk_hmm: %s has no state %d\n", argv[k], state);
        return 2;
      }
      states.push_back(h->states[state]);
    }
    std::string line;
    std::vector<float> obs;
    while (std::getline(std::cin, line)) {
      std::istringstream in(line);
      obs.assign(1, 0.0f);
      for (float v; in >> v;) obs.push_back(v);
      const int n = static_cast<int>(obs.size()) - 1;
      if (n == 0) continue;
      if (n != s.set->vec_size) {
        std::fprintf(stderr, "qsk_hmm: frame of %d values for vectors of %d\n", n, s.set->vec_size);
        return 1;
      }
      std::memcpy(obs.data(), &n, sizeof n);
      for (size_t k = 0; k < states.size(); ++k)
        std::printf("%s%.9g", k ? " " : "", qsk_hmmset_calc_prob(s.set, states[k], obs.data()));
      std::printf("\n");
    }
    return 0;
  }
  if (argc - i != 2) return Usage();
  FILE *out = std::fopen(argv[i + 1], "wb");
  if (!out) return 3;
  int rc = -1;
  if (cmd == "convert") rc = qsk_hmmset_write_model(s.set, out, binary, out_le);
  else if (cmd == "list") rc = qsk_hmmset_write_list(s.set, out);
  else if (cmd == "list-bin") rc = qsk_hmmset_write_list_bin(s.set, out);
  if (std::fclose(out) != 0) rc = -1;
  if (rc) std::fprintf(stderr, "qsk_hmm: cannot write %s\n", argv[i + 1]);
  return rc ? 3 : 0;
}
