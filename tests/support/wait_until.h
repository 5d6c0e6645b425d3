// Waiting in tests for a state that another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Asks pred every pollMs milliseconds until it holds or `seconds` of wall time
// passed; its last answer. Deadlines are generous: a busy 2-core machine may
// be many times slower than an idle one.
inline bool WaitUntil(const std::function<bool()>& pred, double seconds, int pollMs = 100) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}
