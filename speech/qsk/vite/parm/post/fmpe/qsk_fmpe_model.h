/* The fMPE model's records, shared by the loader and the transform. The
 * model is read-only once loaded, so front ends may share it. */
#ifndef QSK_FMPE_MODEL_H
#define QSK_FMPE_MODEL_H

#include <memory>
#include <vector>

#include "qsk/vite/parm/post/fmpe/qsk_fmpe_cfg.h"

/* One Gaussian of a leaf. */
struct qsk_fmpe_gauss {
  int index = 0;                 /* 1 .. ngauss */
  std::vector<float> mean, var;  /* vecsize each */
  float gconst = -1e10f;
  std::vector<float> offsets;    /* npos x vecsize, position-major */
  std::vector<float> varoffsets; /* npos x vecsize (kept, unused) */
};

/* A node of the complete binary tree. */
struct qsk_fmpe_cluster {
  int level = 0;                 /* 0 at the root */
  std::vector<float> mean, var;  /* the cluster's centre */
  qsk_fmpe_cluster *left = nullptr, *right = nullptr;
  std::vector<qsk_fmpe_gauss> gauss; /* a leaf's entries, most recently read first */
};

struct qsk_fmpe_clusterhierarchy {
  qsk_fmpe_cfg *cfg = nullptr;
  std::vector<std::unique_ptr<qsk_fmpe_cluster>> nodes; /* owns every node */
  int ngauss = 0, nlevel = 0, nleaf = 0, ncontext = 0, npos = 0, vecsize = 0;
  int topn = 0;
  float prob_thresh = 0.0f;
  qsk_fmpe_cluster *root = nullptr;
  std::vector<qsk_fmpe_cluster *> leaves; /* left to right */
};

#endif /* QSK_FMPE_MODEL_H */
