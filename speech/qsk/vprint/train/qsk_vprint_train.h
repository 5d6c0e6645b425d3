/* Voiceprint enrolment: a speaker is opened with a name and a number of
 * utterances, each utterance's i-vector becomes one sample, and closing the
 * enrolment averages the samples into the speaker's mean, attaches the most
 * similar anti-speakers of the pool (by PLDA score or cosine) and appends
 * the speaker to the configuration's registers; save_register_resource then
 * rewrites "train_ivct.txt". Speakers can be removed by name, and the open
 * enrolment can be restarted under another name. */
#ifndef QSK_VPRINT_TRAIN_H
#define QSK_VPRINT_TRAIN_H

#include "qsk/vprint/qsk_vprint.h"

#ifdef __cplusplus

#include <map>
#include <string>

class vprint_train : public vprint {
 public:
  /* Builds the engine and checks the registered names
   * (reset_label_map; a repeated name is only logged). */
  explicit vprint_train(qsk_vprint_cfg *cfg);
  ~vprint_train() override;
  void reset() override;
  /* vprint::feed; at the end the i-vector is stored as the next sample.
   * -1 without an open speaker or when all its samples are stored. */
  int feed(char *data, int bytes, bool is_end) override;

  /* Opens the enrolment of name with count utterances: 0; 2 when
   * max_enroll_num speakers are registered; 3 when the name is registered;
   * -1 for a name that cannot be stored (see qsk_vprint_name_valid) or a
   * count outside 1..QSK_VPRINT_MAX_SAMPLES. */
  int start_register(const char *name, int count);
  /* Closes the open enrolment into a registered speaker: 0, or -1 when
   * samples are missing, the list is full, the name is registered by now,
   * or the anti-speakers cannot be scored. */
  int end_register();
  /* Removes the registered speaker with exactly this name and rewrites the
   * file: 0, or -1 when there is none (or the file cannot be written: the
   * speaker is then removed from memory only). */
  int unregister(const char *name);
  /* Replaces the open enrolment by a new one for name and count: 0, or -1
   * for a name or count that start_register refuses. */
  int change_speaker(const char *name, int count);
  /* Rewrites the registered-speaker file of cfg: 0, or -1. */
  static int save_register_resource(qsk_vprint_cfg *cfg);
  /* Rebuilds map (name -> 1-based position) from the registers: 0, or -1
   * at the first repeated name (keep is not used). */
  static int reset_label_map(std::map<std::string, int> &map, qsk_queue *registers, int keep);

  int stored_samples() const { return stored_; }

 private:
  int open(const char *name, int count);
  int select_anti(qsk_vprint_register *r);
  qsk_vprint_register *open_ = nullptr;
  int stored_ = 0;
  std::map<std::string, int> labels_;
};

#endif /* __cplusplus */

#endif /* QSK_VPRINT_TRAIN_H */
