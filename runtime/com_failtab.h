// Failed attempts per key (a client's address, a user) and how long each key
// is held back: the memory of a brake on password guessing. The table is
// bounded, so that a guesser that keeps changing its key cannot grow it:
// when it is full, a key no longer held back gives its place first, else the
// one whose hold ends soonest. It has no lock of its own; its owner guards
// it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>

#include "runtime/bsp_types.h"

struct COM_S_FAIL_RECORD {
  u32 ulFailures;      // failed attempts in a row
  u32 ulWaiting;       // attempts that wait for their turn (the owner's count)
  u64 ullHeldUntilMs;  // monotonic ms before which the key is not heard
  u64 ullLastFailMs;   // monotonic ms of the last failure
};

template <typename Key>
class COM_FailTable {
 public:
  explicit COM_FailTable(size_t maxKeys) : m_maxKeys(maxKeys) {}

  // The key's record, or null when it has none.
  COM_S_FAIL_RECORD* Find(const Key& key) {
    auto it = m_records.find(key);
    return it == m_records.end() ? nullptr : &it->second;
  }

  // The key's record, an empty one when it had none (making room first).
  COM_S_FAIL_RECORD& Get(const Key& key, u64 nowMs) {
    if (m_records.size() >= m_maxKeys && m_records.count(key) == 0) MakeRoom(nowMs);
    return m_records.emplace(key, COM_S_FAIL_RECORD{0, 0, 0, 0}).first->second;
  }

  void Forget(const Key& key) { m_records.erase(key); }

 private:
  void MakeRoom(u64 nowMs) {
    for (auto it = m_records.begin(); it != m_records.end();)
      it = nowMs >= it->second.ullHeldUntilMs && it->second.ulWaiting == 0 ? m_records.erase(it) : std::next(it);
    if (m_records.size() < m_maxKeys) return;
    m_records.erase(std::min_element(m_records.begin(), m_records.end(), [](const auto& a, const auto& b) {
      return a.second.ullHeldUntilMs < b.second.ullHeldUntilMs;
    }));
  }

  size_t m_maxKeys;
  std::map<Key, COM_S_FAIL_RECORD> m_records;
};
