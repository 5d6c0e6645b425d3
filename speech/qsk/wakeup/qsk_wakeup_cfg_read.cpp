// Range checks of the keyword back ends' configurations. A pack whose value
// is out of range is refused at load, with a message naming the key, rather
// than run with a window that misfires or cannot be allocated.
#include "qsk/wakeup/qsk_wakeup_cfg_read.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "qsk/core/qsk_base.h"
#include "qsk/vite/dnn/qsk_dnn.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

namespace {

// A whole decimal number with optional blanks around it, fitting an int.
bool WholeNumber(const char *t, long *out) {
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(t, &end, 10);
  if (end == t || errno == ERANGE) return false;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  *out = v;
  return *end == '\0';
}

}  // namespace

bool qsk_wakeup_int_in(const char *source, const char *key, int v, int lo, int hi) {
  if (v >= lo && v <= hi) return true;
  qsk_log_print(source, __func__, __LINE__, "%s=%d out of range: a whole number from %d to %d.\n", key, v, lo, hi);
  return false;
}

bool qsk_wakeup_read_int_in(qsk_local_cfg *lc, const char *source, const char *key, int lo, int hi, int *v) {
  const char *t = qsk_cfg_read_text(lc, key, 0, nullptr);
  if (!t) return qsk_wakeup_int_in(source, key, *v, lo, hi);
  long n = 0;
  if (!WholeNumber(t, &n) || n < lo || n > hi) {
    qsk_log_print(source, __func__, __LINE__, "%s=%s out of range: a whole number from %d to %d.\n", key, t, lo, hi);
    return false;
  }
  *v = static_cast<int>(n);
  return true;
}

bool qsk_wakeup_dnn_front_ok(const char *source, const qsk_parm_cfg &parm, int units) {
  if (!parm.use_dnn || !parm.dnn) {
    qsk_log_print(source, __func__, __LINE__,
                  "the front end must end in a DNN (parm with use_dnn=1): its outputs are the log posteriors "
                  "scored.\n");
    return false;
  }
  if (parm.dnn->out_cols < units) {
    qsk_log_print(source, __func__, __LINE__, "the DNN gives %d outputs for %d units.\n", parm.dnn->out_cols, units);
    return false;
  }
  return true;
}
