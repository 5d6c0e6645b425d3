/* Voiceprint engine: for every utterance its own front end turns the audio
 * into feature frames, the extractor condenses them into one i-vector, and
 * the derived classes either store it as an enrolment sample of a named
 * speaker (vprint_train, train/qsk_vprint_train.h) or score it against the
 * registered speakers (vprint_test). The configuration is shared: every
 * trainer and tester made on it sees the same speakers. Calls on one
 * configuration are serialised by the caller. */
#ifndef QSK_VPRINT_H
#define QSK_VPRINT_H

#include "qsk/vprint/plda/qsk_plda.h"

#ifdef __cplusplus

#include "qsk/vite/parm/qsk_parm.h"
#include "qsk/vprint/ivector/qsk_ivector.h"

class vprint {
 public:
  /* Builds the front end, the extractor and, with use_plda, the scorer on
   * an updated configuration (not owned). valid() is false when something
   * could not be made or the speakers' i-vectors have another size than
   * the model's. */
  explicit vprint(qsk_vprint_cfg *cfg);
  virtual ~vprint();
  vprint(const vprint &) = delete;
  vprint &operator=(const vprint &) = delete;

  /* Drops the current utterance: queued frames, front-end state, i-vector
   * and statistics. */
  virtual void reset();
  /* Feeds 16-bit mono PCM; with is_end the utterance's i-vector is made.
   * 0, the front end's or the extractor's error, or -1 for frames of
   * another size than the model's. */
  virtual int feed(char *data, int bytes, bool is_end);
  /* 0 with n = the i-vector size, or -1 without an i-vector. */
  virtual int get_result_size(int &n);
  /* Copies the i-vector's values (floats) into out; 0. */
  virtual int get_result(char *out);

  bool valid() const { return ok_; }
  const float *ivct() const { return ivct_; }
  /* Feeds every vector of dim numbers of the text file at path to the
   * extractor and makes the i-vector; 0, or -1 when the file cannot be read,
   * holds a bad number or a part of a vector, or dim is not the model's. */
  int test(const char *path, int dim);

 protected:
  qsk_vprint_cfg *cfg_;
  qsk_plda plda_{};
  bool has_plda_ = false;
  qsk_vector ivct_ = nullptr;
  ivector *extractor_ = nullptr;
  int ivct_size_ = 0;
  qsk_parm *parm_ = nullptr;
  qsk_queue queue_{};
  bool ok_ = false;
};

class vprint_test : public vprint {
 public:
  explicit vprint_test(qsk_vprint_cfg *cfg);
  ~vprint_test() override;
  /* vprint::feed; at the end, with use_plda, the i-vector is scored and
   * the result name set. The scorer's refusal is returned. */
  int feed(char *data, int bytes, bool is_end) override;
  /* With use_plda copies strlen(result name) bytes of the name (a speaker
   * or "others") into out, without a NUL byte. flag becomes 1 when the name
   * is a registered speaker's, else 0 (the caller reports it). 0. */
  int get_result(const char *text, char *out, int &flag);
  using vprint::get_result;
  const char *result_name() const { return result_name_; }

 private:
  char result_name_[QSK_VPRINT_RESULT_SIZE] = {0};
};

#endif /* __cplusplus */

#endif /* QSK_VPRINT_H */
