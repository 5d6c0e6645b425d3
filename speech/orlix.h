/* liborlix: the camera's on-device speech engine (wake words, voice
 * activity, voiceprint), driven by Lua scripts. This is its whole C ABI. */
#ifndef ORLIX_H
#define ORLIX_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ORLIX_API __attribute__((visibility("default")))
#else
#define ORLIX_API
#endif

typedef struct orlix_engine orlix_engine;

/* Result callback: user data, record id, type, message, message size. */
typedef int (*orlix_callback)(const void *usrdata, const char *record_id, int type,
                              const char *data, int size);

enum orlix_result_code {
  ORLIX_OK = 0,
  /* A NULL argument, or a handle that is not a live engine (one already
   * deleted included); a positive result is the handle lock's error number
   * (EDEADLK for a call on the handle from inside its own callback). */
  ORLIX_ERR_ARG = -1,
  ORLIX_ERR_CFG = -1000,
  ORLIX_ERR_NEW = -10006,
  ORLIX_ERR_START = -10007,
  ORLIX_ERR_FEED = -10008,
  ORLIX_ERR_STOP = -10009,
  ORLIX_ERR_CANCEL = -10010,
  ORLIX_ERR_OPT = -10011,
  ORLIX_ERR_DELETE = -10012
};

ORLIX_API orlix_engine *orlix_new(const char *cfg_json);
ORLIX_API int orlix_delete(orlix_engine *engine);
ORLIX_API int orlix_start(orlix_engine *engine, const char *param_json, char *record_id_out,
                          orlix_callback cb, const void *usrdata);
ORLIX_API int orlix_feed(orlix_engine *engine, const void *data, int size);
ORLIX_API int orlix_stop(orlix_engine *engine);
ORLIX_API int orlix_cancel(orlix_engine *engine);
ORLIX_API int orlix_opt(orlix_engine *engine, int opt, void *buf, int size);

#ifdef __cplusplus
}
#endif

#endif /* ORLIX_H */
