/* The event loop record of tovu: registered descriptors watched with poll(),
 * and timer slots on the monotonic clock. Plain C++; the Lua side lives in
 * tovu.cpp. */
#ifndef TOVU_LOOP_H
#define TOVU_LOOP_H

#include <string>
#include <vector>

#include "speech/src/tovu/tovu.h"

struct tovu_event {
  void *rdata = nullptr;
  void *wdata = nullptr;
  tovu_callback rcb = nullptr;
  tovu_callback wcb = nullptr;
  int mask = 0;
};

struct tovu_timer {
  tovu_callback cb = nullptr;
  void *data = nullptr;
  double due = 0;
};

struct tovu_loop {
  std::vector<tovu_event> events;  // indexed by fd
  int registered = 0;              // fds with a non-empty mask
  int maxfd = -1;                  // highest fd with a mask
  std::vector<tovu_timer> timers;
  int top = 0;                     // highest slot in use
  bool running = true;
  double next_wake = 0;
  lua_State *runner = nullptr;     // the state inside __loop
  bool failed = false;             // a coroutine raised: error holds its message
  std::string error;
};

tovu_loop *tovu_loop_new();
int tovu_loop_add_fd(tovu_loop *loop, int fd, int mask, void *data, tovu_callback cb);
int tovu_loop_del_fd(tovu_loop *loop, int fd, int mask);
int tovu_loop_add_timer(tovu_loop *loop, long delay_ms, void *data, tovu_callback cb);
int tovu_loop_del_timer(tovu_loop *loop, int slot);
/* Runs until nothing waits, a callback answers non-zero or running is
 * cleared. Returns when it stops. */
void tovu_loop_run(tovu_loop *loop);

#endif /* TOVU_LOOP_H */
