// fMPE settings and the loader of its cluster model.
#include "qsk/vite/parm/post/fmpe/qsk_fmpe_cfg.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "qsk/vite/parm/post/fmpe/qsk_fmpe_model.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

namespace {

// Bounds of a model: the tree, the vectors and the Gaussians are all made
// from these, so a damaged header cannot ask for unbounded memory.
constexpr int kMaxLevels = 16;
constexpr int kMaxContexts = 32;
constexpr int kMaxVecsize = 4096;
// This bounds the Gaussians of the whole model, not of one leaf.
constexpr int kMaxGauss = 1 << 20;
// The length counts the name without its angle brackets.
constexpr int kMaxTag = 20;
constexpr long long kMaxTreeValues = 1LL << 22;  // node centres: nodes x vecsize

// Reads the model's tokens in order and checks each as it comes. Every failure is logged through
// Fail and returned as false, so callers can chain reads with || and stop at the first bad one.
// The binary setting affects numbers only; tags are read as text either way. The source is
// borrowed, while the string buffer belongs to the reader, which is why copying is disabled.
class Reader {
 public:
  Reader(qsk_source *src, bool bin) : src_(src), bin_(bin), buf_(qsk_strbuf_new(32, 1.0f)) {}
  ~Reader() { qsk_strbuf_delete(buf_); }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // The next token must be the tag "<name>" (letters in any case).
  bool Tag(const char *name) {
    if (!buf_ || qsk_source_read_string(src_, buf_)) return Fail(name, "missing");
    const int n = static_cast<int>(std::strlen(name));
    // The token must have exactly the name's length plus two brackets: for MEAN, used must be 6.
    // File letters are raised to upper case before comparing, so the name passed in has to be
    // upper case already.
    bool ok = buf_->used == n + 2 && n <= kMaxTag && buf_->data[0] == '<' && buf_->data[n + 1] == '>';
    for (int i = 0; ok && i < n; ++i)
      ok = std::toupper(static_cast<unsigned char>(buf_->data[i + 1])) == name[i];
    return ok || Fail(name, "expected");
  }
  bool Int(int *v, int lo, int hi, const char *what) {
    int32_t x = 0;
    // The target is written only after the range check passes, so a failed read leaves the
    // caller's value alone.
    if (qsk_source_read_int(src_, &x, 1, bin_ ? 1 : 0) || x < lo || x > hi) return Fail(what, "bad number");
    *v = x;
    return true;
  }
  bool Floats(float *v, int n, const char *what) {
    return qsk_source_read_float(src_, v, n, bin_ ? 1 : 0) == 0 || Fail(what, "short values");
  }
  // Tag, a count that must equal n, then n values.
  bool Vector(const char *tag, std::vector<float> *v, int n) {
    int count = 0;
    // Passing n as both limits makes any other count a failure, and the vector is sized only after
    // that check.
    if (!Tag(tag) || !Int(&count, n, n, tag)) return false;
    v->assign(static_cast<size_t>(n), 0.0f);
    return Floats(v->data(), n, tag);
  }

  bool Fail(const char *what, const char *why) {
    QSK_LOG("fmpe model: %s %s\n", why, what);
    return false;
  }

 private:
  qsk_source *src_;
  bool bin_;
  qsk_strbuf *buf_;
};

// Reads one Gaussian of a leaf.
bool ReadGauss(Reader &r, const qsk_fmpe_clusterhierarchy &h, qsk_fmpe_gauss *g) {
  // With C = 2 and 39 values per vector, npos is 5 and a block holds 195 values, stored one whole
  // position after another as the transform indexes them.
  const int d = h.vecsize, block = h.npos * h.vecsize;
  int unused = 0;
  if (!r.Tag("GAUSSIAN") || !r.Int(&unused, 0, 0x7fffffff, "GAUSSIAN")) return false;
  if (!r.Vector("MEAN", &g->mean, d) || !r.Vector("VARIANCE", &g->var, d)) return false;
  for (float v : g->var)
    if (!(v > 0.0f) || !std::isfinite(v)) return r.Fail("VARIANCE", "non-positive");
  if (!r.Tag("GCONST") || !r.Floats(&g->gconst, 1, "GCONST")) return false;
  if (!r.Tag("OFFSET") || !r.Int(&unused, 0, 0x7fffffff, "OFFSET")) return false;
  g->offsets.assign(static_cast<size_t>(block), 0.0f);
  if (!r.Floats(g->offsets.data(), block, "OFFSET")) return false;
  if (!r.Tag("VAROFFSET") || !r.Int(&unused, 0, 0x7fffffff, "VAROFFSET")) return false;
  g->varoffsets.assign(static_cast<size_t>(block), 0.0f);
  return r.Floats(g->varoffsets.data(), block, "VAROFFSET");
}

// Reads the subtree of node in preorder; nodes above the last level must
// have no Gaussians, leaves at least one.
bool ReadNode(Reader &r, qsk_fmpe_clusterhierarchy &h, qsk_fmpe_cluster *node) {
  int unused = 0, g = 0;
  if (!r.Tag("CLUSTER") || !r.Int(&unused, 0, 0x7fffffff, "CLUSTER")) return false;
  if (!r.Vector("MEAN", &node->mean, h.vecsize) || !r.Vector("VARIANCE", &node->var, h.vecsize)) return false;
  if (!r.Tag("NUMGAUSS")) return false;
  // With NUMLEVELS 0 the root itself is the leaf. Above the last level the children exist already,
  // because the tree is created before any node is read.
  const bool leaf = node->level == h.nlevel;
  if (!leaf) return r.Int(&g, 0, 0, "NUMGAUSS") && ReadNode(r, h, node->left) && ReadNode(r, h, node->right);
  // The upper limit shrinks as leaves are read. Once the model's allowance is used up it falls to
  // 0, below the minimum of 1, and the next leaf fails.
  if (!r.Int(&g, 1, kMaxGauss - h.ngauss, "NUMGAUSS")) return false;
  // One entry at a time: memory only follows values that were really read.
  for (int i = 0; i < g; ++i) {
    node->gauss.emplace_back();
    if (!ReadGauss(r, h, &node->gauss.back())) return false;
  }
  std::reverse(node->gauss.begin(), node->gauss.end());  // most recently read first
  h.ngauss += g;
  return true;
}

// Adapts the untyped target of the source loaders to the hierarchy's own load function.
int LoadModel(void *target, qsk_source *src) {
  return qsk_fmpe_clusterhierarchy_load(static_cast<qsk_fmpe_clusterhierarchy *>(target), src);
}

}  // namespace

int qsk_fmpe_cfg_init(qsk_fmpe_cfg *c) {
  std::memset(c, 0, sizeof *c);
  return 0;
}

// Deleting a null hierarchy does nothing, so this may run before any load or twice. The file name
// and the other settings stay, which lets the update call it first.
int qsk_fmpe_cfg_clean(qsk_fmpe_cfg *c) {
  qsk_fmpe_clusterhierarchy_delete(c->hierarchy);
  c->hierarchy = nullptr;
  return 0;
}

int qsk_fmpe_cfg_update_local(qsk_fmpe_cfg *c, qsk_local_cfg *lc) {
  int f = 0;
  if (const char *t = qsk_cfg_read_text(lc, "gausscluster_fn", 1, nullptr)) c->gausscluster_fn = t;
  qsk_cfg_read_float(lc, "prob_thresh", 1, &c->prob_thresh);
  qsk_cfg_read_int(lc, "gausscluster_topn", 1, &c->gausscluster_topn);
  if (qsk_cfg_read_flag(lc, "varoffset_use", 1, &f)) c->varoffset_use = f ? 1u : 0u;
  if (qsk_cfg_read_flag(lc, "gausscluster_bin", 1, &f)) c->gausscluster_bin = f ? 1u : 0u;
  // The value is already stored when this check fails, so a caller that gets -1 must not go on
  // with the settings.
  if (c->gausscluster_topn < 0) {
    QSK_LOG("gausscluster_topn must not be negative\n");
    return -1;
  }
  return 0;
}

int qsk_fmpe_cfg_update(qsk_fmpe_cfg *c, qsk_source_loader *loader) {
  // The previous model is dropped before the new one is tried, so a failed update leaves no
  // hierarchy, and transforms built on the old one must be gone by now.
  qsk_fmpe_cfg_clean(c);
  if (!c->gausscluster_fn) {
    QSK_LOG("fmpe needs gausscluster_fn\n");
    return -1;
  }
  c->hierarchy = qsk_fmpe_clusterhierarchy_new(c, loader);
  return c->hierarchy ? 0 : -1;
}

qsk_fmpe_clusterhierarchy *qsk_fmpe_clusterhierarchy_new(qsk_fmpe_cfg *cfg, qsk_source_loader *loader) {
  auto *h = new (std::nothrow) qsk_fmpe_clusterhierarchy;
  if (!h) return nullptr;
  // This must be set before loading: the load takes the binary flag from cfg, and the creation
  // copies topn and the threshold from it.
  h->cfg = cfg;
  const int rc = loader ? qsk_source_loader_load(loader, h, LoadModel, cfg->gausscluster_fn)
                        : qsk_source_load_file(h, LoadModel, cfg->gausscluster_fn);
  // A load can fail halfway through the tree; deleting the hierarchy releases whatever was read.
  if (rc) {
    qsk_fmpe_clusterhierarchy_delete(h);
    return nullptr;
  }
  return h;
}

int qsk_fmpe_clusterhierarchy_load(qsk_fmpe_clusterhierarchy *h, qsk_source *src) {
  Reader r(src, h->cfg && h->cfg->gausscluster_bin);
  int nclusters = 0, levels = 0, contexts = 0, vecsize = 0;
  if (!r.Tag("NUMCLUSTERS") || !r.Int(&nclusters, 0, 0x7fffffff, "NUMCLUSTERS") || !r.Tag("NUMLEVELS") ||
      !r.Int(&levels, 0, kMaxLevels, "NUMLEVELS") || !r.Tag("NUMCONTEXTS") ||
      !r.Int(&contexts, 0, kMaxContexts, "NUMCONTEXTS") || !r.Tag("VECSIZE") ||
      !r.Int(&vecsize, 1, kMaxVecsize, "VECSIZE"))
    return -1;
  // The header has to be complete before this call, since it sizes all the nodes that ReadNode
  // then fills.
  if (qsk_fmpe_clusterhierarchy_create(h, levels, contexts, vecsize)) return -1;
  if (!ReadNode(r, *h, h->root)) return -1;
  // Numbers follow the stored order, which is reversed within a leaf: if the first leaf's entries
  // were read as A, B, C, then C gets 1, B gets 2 and A gets 3.
  int index = 0;
  for (qsk_fmpe_cluster *leaf : h->leaves)
    for (qsk_fmpe_gauss &g : leaf->gauss) g.index = ++index;
  return 0;
}

int qsk_fmpe_clusterhierarchy_create(qsk_fmpe_clusterhierarchy *h, int levels, int contexts, int vecsize) {
  // The range tests come first so that the shift is defined. A tree of L levels below the root has
  // 2^(L + 1) - 1 nodes: 16 levels make 131071, which leaves room for at most 32 values per
  // vector.
  if (levels < 0 || levels > kMaxLevels || contexts < 0 || contexts > kMaxContexts || vecsize < 1 ||
      vecsize > kMaxVecsize || ((2LL << levels) - 1) * vecsize > kMaxTreeValues)
    return -1;
  h->nodes.clear();
  h->leaves.clear();
  h->ngauss = 0;
  h->nlevel = levels;
  h->ncontext = contexts;
  h->npos = 2 * contexts + 1;
  h->vecsize = vecsize;
  h->nleaf = 1 << levels;
  h->topn = h->cfg ? h->cfg->gausscluster_topn : 0;
  h->prob_thresh = h->cfg ? h->cfg->prob_thresh : 0.0f;
  // Heap order: node i has children 2i + 1 and 2i + 2; the last level holds
  // the leaves left to right.
  const int count = 2 * h->nleaf - 1;
  for (int i = 0; i < count; ++i) {
    // Each node is allocated on its own, so the raw pointers in left, right, root and leaves stay
    // valid however the vector of owners grows.
    h->nodes.push_back(std::make_unique<qsk_fmpe_cluster>());
    h->nodes.back()->mean.assign(static_cast<size_t>(vecsize), 0.0f);
    h->nodes.back()->var.assign(static_cast<size_t>(vecsize), 0.0f);
  }
  for (int i = 0; i < count; ++i) {
    qsk_fmpe_cluster *n = h->nodes[i].get();
    // A parent comes before its children in heap order, so its level is already known: node 4 has
    // parent 1 at level 1 and gets level 2.
    n->level = i == 0 ? 0 : h->nodes[(i - 1) / 2]->level + 1;
    // With 2 levels there are 7 nodes: 0 to 2 get two children each, and 3 to 6 fail this test and
    // become the leaves.
    if (2 * i + 2 < count) {
      n->left = h->nodes[2 * i + 1].get();
      n->right = h->nodes[2 * i + 2].get();
    } else {
      h->leaves.push_back(n);
    }
  }
  h->root = h->nodes[0].get();
  return 0;
}

// The vector of nodes owns the whole tree, so the other pointers need no release of their own.
void qsk_fmpe_clusterhierarchy_delete(qsk_fmpe_clusterhierarchy *h) { delete h; }

int qsk_fmpe_clusterhierarchy_vecsize(const qsk_fmpe_clusterhierarchy *h) { return h->vecsize; }
int qsk_fmpe_clusterhierarchy_ncontext(const qsk_fmpe_clusterhierarchy *h) { return h->ncontext; }
int qsk_fmpe_clusterhierarchy_ngauss(const qsk_fmpe_clusterhierarchy *h) { return h->ngauss; }
