// The event loop of tovu. Descriptors are watched with poll(), so any
// descriptor number works; timers live in slots that fire in slot order when
// due, all compared with the one time taken at the start of a turn. A turn
// never sleeps longer than 60 s.
#include "speech/src/tovu/tovu_loop.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>

namespace {

// Seconds, like the monotonic clock values it is added to; poll() gets it as 60000 ms.
constexpr double kMaxWake = 60.0;

}  // namespace

tovu_loop *tovu_loop_new() {
  tovu_loop *loop = new tovu_loop;
  loop->events.resize(4);
  // The loop reads slots 0 to top and top starts at 0, so slot 0 must exist even before a timer is
  // added.
  loop->timers.resize(4);
  loop->next_wake = tovu_monotonic() + kMaxWake;
  return loop;
}

// Adds sides to what the descriptor already watches. Naming a side again replaces its callback and
// data, while the other side keeps its own. Returns -1 for a negative descriptor or a mask with
// neither side.
int tovu_loop_add_fd(tovu_loop *loop, int fd, int mask, void *data, tovu_callback cb) {
  if (fd < 0 || (mask & (TOVU_READ | TOVU_WRITE)) == 0) return -1;
  // Grows past the descriptor with some room: descriptor 9 in a table of 4 makes 13 entries.
  if (static_cast<size_t>(fd) >= loop->events.size()) loop->events.resize(static_cast<size_t>(fd) + 4);
  tovu_event &ev = loop->events[static_cast<size_t>(fd)];
  // Counts descriptors, not sides, so adding write to one already read leaves the count alone.
  if (ev.mask == 0) ++loop->registered;
  ev.mask |= mask;
  if (mask & TOVU_READ) {
    ev.rdata = data;
    ev.rcb = cb;
  }
  if (mask & TOVU_WRITE) {
    ev.wdata = data;
    ev.wcb = cb;
  }
  loop->maxfd = std::max(loop->maxfd, fd);
  return 0;
}

// Removing something that is not watched is harmless and also returns 0.
int tovu_loop_del_fd(tovu_loop *loop, int fd, int mask) {
  if (fd < 0 || static_cast<size_t>(fd) >= loop->events.size()) return 0;
  tovu_event &ev = loop->events[static_cast<size_t>(fd)];
  if (ev.mask == 0) return 0;
  ev.mask &= ~mask;
  if (mask & TOVU_READ) ev.rcb = nullptr;
  if (mask & TOVU_WRITE) ev.wcb = nullptr;
  if (ev.mask == 0) {
    --loop->registered;
    if (fd == loop->maxfd) {
      // Walks down to the next watched descriptor, ending at -1 when none is left.
      int j = fd - 1;
      while (j >= 0 && loop->events[static_cast<size_t>(j)].mask == 0) --j;
      loop->maxfd = j;
    }
  }
  return 0;
}

// Takes the lowest free slot and returns its number, the handle for deletion. Numbers are reused
// once a timer fires or is deleted, so a caller must forget its handle then.
int tovu_loop_add_timer(tovu_loop *loop, long delay_ms, void *data, tovu_callback cb) {
  int slot = 0;
  while (slot <= loop->top && loop->timers[static_cast<size_t>(slot)].cb != nullptr) ++slot;
  if (slot > loop->top) {
    slot = loop->top + 1;
    loop->top = slot;
  }
  if (static_cast<size_t>(slot) >= loop->timers.size()) loop->timers.resize(static_cast<size_t>(slot) + 4);
  tovu_timer &t = loop->timers[static_cast<size_t>(slot)];
  t.cb = cb;
  t.data = data;
  t.due = tovu_monotonic() + static_cast<double>(delay_ms) / 1000.0;
  loop->next_wake = std::min(loop->next_wake, t.due);
  return slot;
}

int tovu_loop_del_timer(tovu_loop *loop, int slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= loop->timers.size()) return -1;
  loop->timers[static_cast<size_t>(slot)] = tovu_timer();
  while (loop->top > 0 && loop->timers[static_cast<size_t>(loop->top)].cb == nullptr) --loop->top;
  return 0;
}

void tovu_loop_run(tovu_loop *loop) {
  std::vector<pollfd> fds;
  while (loop->running) {
    double now = tovu_monotonic();
    for (int slot = 0; slot <= loop->top && loop->running; ++slot) {
      // Works on a copy, as the callback may add timers and make the vector reallocate.
      tovu_timer t = loop->timers[static_cast<size_t>(slot)];
      if (t.cb == nullptr || t.due > now) continue;
      // Freed before the call, so each timer fires once and its callback can take the same slot
      // again.
      loop->timers[static_cast<size_t>(slot)] = tovu_timer();
      if (t.cb(t.data) != 0) loop->running = false;
    }
    while (loop->top > 0 && loop->timers[static_cast<size_t>(loop->top)].cb == nullptr) --loop->top;
    bool any_timer = false;
    // Recomputed from the live timers each turn, because deleting a timer does not move it back.
    loop->next_wake = now + kMaxWake;
    for (int slot = 0; slot <= loop->top; ++slot) {
      const tovu_timer &t = loop->timers[static_cast<size_t>(slot)];
      if (t.cb == nullptr) continue;
      any_timer = true;
      loop->next_wake = std::min(loop->next_wake, t.due);
    }
    if (!loop->running || (!any_timer && loop->registered == 0)) break;

    // Reads the clock again since callbacks took time. A timer due in 0.25 s gives 250 ms, an
    // overdue one 0.
    double wait_ms = (loop->next_wake - tovu_monotonic()) * 1000.0;
    int timeout = static_cast<int>(std::clamp(wait_ms, 0.0, kMaxWake * 1000.0));
    fds.clear();
    for (int fd = 0; fd <= loop->maxfd; ++fd) {
      int mask = loop->events[static_cast<size_t>(fd)].mask;
      if (mask == 0) continue;
      short want = static_cast<short>(((mask & TOVU_READ) ? POLLIN : 0) | ((mask & TOVU_WRITE) ? POLLOUT : 0));
      fds.push_back({fd, want, 0});
    }
    int n = poll(fds.data(), fds.size(), timeout);
    // A signal cut the wait short; the new turn checks the timers against a fresh time.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (const pollfd &p : fds) {
      if (!loop->running) break;
      if (p.revents == 0) continue;
      // Errors and hang-ups wake both sides, so a waiting read or write sees
      // them from its own system call.
      bool readable = p.revents & (POLLIN | POLLERR | POLLHUP);
      bool writable = p.revents & (POLLOUT | POLLERR | POLLHUP);
      // Looks at the live entry, since an earlier callback in this pass may have dropped the
      // descriptor after poll() reported it.
      const tovu_event &ev = loop->events[static_cast<size_t>(p.fd)];
      if (readable && (ev.mask & TOVU_READ) && ev.rcb && ev.rcb(ev.rdata) != 0) loop->running = false;
      if (!loop->running) break;
      const tovu_event &again = loop->events[static_cast<size_t>(p.fd)];  // the callback may have changed it
      if (writable && (again.mask & TOVU_WRITE) && again.wcb && again.wcb(again.wdata) != 0) loop->running = false;
    }
  }
}
