/* SVM-related files of the voiceprint's tools: a libsvm model text preceded
 * by the line "svm_node_num %d" (the (index, value) nodes over all support
 * vectors, end nodes not counted), a class-problem table, an SVM problem
 * and a scaling table. Only libsvm's records are used (no libsvm code is
 * linked): the writer of the model is qsk_svm_save_model, so that it never
 * clashes with libsvm's svm_save_model in a program that links both.
 * No engine path uses these files.
 *
 * Class problem: "vct_dim %d\n" (rows - 1), "<class> %d\n" (rows), then per
 * row the label (int), "\t" and the row's values as "%f\t", then "\n".
 * SVM problem: per example the label (int), "\t", nodes "%d:%f\t", "\n".
 * Scale: "ivct_dim" D, then in any order "max" D numbers, "min" D numbers,
 * "upper" and "lower" one number each. */
#ifndef QSK_VPRINT_SVM_H
#define QSK_VPRINT_SVM_H

#include <libsvm/svm.h>

#include "qsk/core/qsk_source.h"
#include "qsk/vite/math/qsk_vector.h"

QSK_BEGIN_DECLS

#define QSK_SVM_MAX_CLASSES 65536
#define QSK_SVM_MAX_SV (1 << 24)
#define QSK_SVM_MAX_NODES (1 << 26)

typedef struct qsk_svm_class_table {
  int count;             /* classes */
  int dim;               /* values per class */
  int *labels;
  qsk_vector *vectors;   /* count vectors of dim */
} qsk_svm_class_table;

typedef struct qsk_svm_scale {
  int dim;
  qsk_vector max, min;   /* dim values each */
  float upper, lower;
} qsk_svm_scale;

/* Writes the model with its node count; 0, or -1 when the file cannot be
 * opened or written. */
int qsk_svm_save_model(const char *path, const struct svm_model *model);
/* Reads a model with node count into model (zeroed by the caller): 0, or
 * -1 for a damaged file (sizes out of range, a support vector line with
 * more nodes than announced, a bad number). Without "svm_node_num" the
 * model has no support vectors. The model owns what it holds: free it with
 * qsk_delete_svm. */
int qsk_source_read_svm(void *model, qsk_source *src);
int save_class_problem(const char *path, const struct svm_problem *problem);
/* 0, or -1 ("read error!") for a damaged table. */
int qsk_source_read_class(void *table, qsk_source *src);
int save_svm_problem(const char *path, const struct svm_problem *problem);
int qsk_source_read_svm_scale(void *scale, qsk_source *src);
/* Binary forms: no binary layout exists, so they refuse (-1). */
int qsk_source_read_svm_bin(void *model, qsk_source *src);
int qsk_source_read_svm_scale_bin(void *scale, qsk_source *src);

void qsk_delete_svm(struct svm_model *model);
void qsk_delete_svm_scale(qsk_svm_scale *scale);
void qsk_delete_class_table(qsk_svm_class_table *table);

QSK_END_DECLS

#endif /* QSK_VPRINT_SVM_H */
