// Intrusive queue and pointer ring against std models, the string hash and
// the 16-bit sample buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "qsk/core/qsk_robin.h"
#include "qsk/core/qsk_str_hash.h"
#include "qsk_test_util.h"

namespace {

// Compares containers against simple models while random operations run on both. Elem embeds its
// queue node, and E() goes from a node back to its element through kOff, so the queue needs no
// allocation of its own. Keys() reads a queue in both directions for comparison with a std::list;
// the pointer ring is compared with a deque in the same way. The string hash and sample buffer
// tests use fixed steps in which each expectation depends on the state left by those before it.
struct Elem {
  int key;
  qsk_queue_node q;
};
constexpr int kOff = offsetof(Elem, q);
Elem *E(qsk_queue_node *n) { return static_cast<Elem *>(qsk_queue_data(n, kOff)); }

// The backward walk is reversed before comparing, so a wrong prev link is noticed even where the
// next links are right.
std::vector<int> Keys(qsk_queue *q) {
  std::vector<int> v;
  for (qsk_queue_node *n = q->head; n; n = n->next) v.push_back(E(n)->key);
  std::vector<int> back;
  for (qsk_queue_node *n = q->tail; n; n = n->prev) back.push_back(E(n)->key);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(v, back);  // both directions agree
  return v;
}

// Random operation sequences against a std::list of keys.
TEST(QskQueue, RandomOperationsMatchAListModel) {
  std::mt19937 rng(12345);
  // The queue points into this vector, which must therefore never be resized. Each key equals its
  // index, so pool[k] is the element with key k.
  std::vector<Elem> pool(64);
  for (int i = 0; i < 64; ++i) pool[i].key = i;
  qsk_queue q;
  qsk_queue_init2(&q);
  std::list<int> model;
  // Each key is either here or in the model, never in both, which keeps a node from being linked
  // twice.
  std::vector<int> free_keys(64);
  for (int i = 0; i < 64; ++i) free_keys[i] = i;
  auto pick_in = [&]() {
    auto it = model.begin();
    // Needs a non-empty model, since the size is the divisor; the callers check that first.
    std::advance(it, rng() % model.size());
    return it;
  };
  for (int step = 0; step < 20000; ++step) {
    int op = rng() % 9;
    // Operations 0, 1, 2 and 8 add an element. With no key left none of the branches applies, and
    // the step only repeats the checks.
    if ((op <= 2 || op == 8) && !free_keys.empty()) {
      size_t fi = rng() % free_keys.size();
      int k = free_keys[fi];
      free_keys.erase(free_keys.begin() + static_cast<long>(fi));
      if (op == 0) {
        qsk_queue_push(&q, &pool[k].q);
        model.push_back(k);
      } else if (op == 1) {
        qsk_queue_push_front(&q, &pool[k].q);
        model.push_front(k);
      } else if (model.empty()) {
        // The relative inserts need a neighbour, so an empty queue gets a plain push instead.
        qsk_queue_push(&q, &pool[k].q);
        model.push_back(k);
      } else {
        auto at = pick_in();
        if (op == 2) {
          qsk_queue_insert_to(&q, &pool[*at].q, &pool[k].q);
          // std::list inserts in front of its iterator, so placing a key behind the chosen one
          // takes the next position.
          model.insert(std::next(at), k);
        } else {
          qsk_queue_insert_before(&q, &pool[*at].q, &pool[k].q);
          model.insert(at, k);
        }
      }
    } else if (op == 3 && !model.empty()) {
      bool front = rng() & 1;
      qsk_queue_node *n = front ? qsk_queue_pop(&q) : qsk_queue_pop_back(&q);
      ASSERT_NE(n, nullptr);
      int k = E(n)->key;
      EXPECT_EQ(k, front ? model.front() : model.back());
      if (front) model.pop_front();
      else model.pop_back();
      free_keys.push_back(k);
    } else if (op == 4 && !model.empty()) {
      auto at = pick_in();
      qsk_queue_remove(&q, &pool[*at].q);
      // The key is saved before the erase, which makes the iterator invalid.
      free_keys.push_back(*at);
      model.erase(at);
    } else if (op == 5 && model.size() >= 2) {
      auto a = pick_in(), b = pick_in();
      if (a == b) continue;
      qsk_queue_swap(&q, &pool[*a].q, &pool[*b].q);
      // The queue exchanges the places of two nodes while the model exchanges the keys stored in
      // its nodes; the resulting key order is the same.
      std::iter_swap(a, b);
    } else if (op == 6 && !model.empty()) {
      auto at = pick_in();
      int k = *at;
      // Touching moves a linked node to one end. The model does this by erasing the key and adding
      // it again, with the key copied out beforehand.
      model.erase(at);
      if (rng() & 1) {
        qsk_queue_touch_node(&q, &pool[k].q);
        model.push_back(k);
      } else {
        qsk_queue_touch_front(&q, &pool[k].q);
        model.push_front(k);
      }
    } else if (op == 7 && !model.empty()) {
      int idx = static_cast<int>(rng() % model.size());
      EXPECT_EQ(E(qsk_queue_peek(&q, idx))->key, *std::next(model.begin(), idx));
    }
    ASSERT_EQ(qsk_queue_check(&q), 0) << step;
    ASSERT_EQ(Keys(&q), std::vector<int>(model.begin(), model.end())) << step;
  }
}

TEST(QskQueue, EmptyPopsOrderedInsertAndLink) {
  qsk_queue q;
  qsk_queue_init2(&q);
  EXPECT_EQ(qsk_queue_pop(&q), nullptr);
  EXPECT_EQ(q.length, 0);
  Elem e[6] = {{3, {}}, {1, {}}, {3, {}}, {2, {}}, {5, {}}, {4, {}}};
  qsk_queue_push(&q, &e[0].q);
  EXPECT_EQ(qsk_queue_pop(&q), &e[0].q);
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
  auto ascending = [](qsk_queue_node *n, qsk_queue_node *x) { return E(x)->key - E(n)->key; };
  // Only the first four elements go in by order; keys 5 and 4 are kept for the second queue.
  for (int i = 0; i < 4; ++i) qsk_queue_insert(&q, &e[i].q, ascending);
  EXPECT_EQ(Keys(&q), (std::vector<int>{1, 2, 3, 3}));
  EXPECT_EQ(q.tail, &e[2].q);  // an equal key goes behind the existing ones
  qsk_queue other;
  qsk_queue_init2(&other);
  qsk_queue_push(&other, &e[4].q);
  qsk_queue_push(&other, &e[5].q);
  int heard = 0;
  qsk_queue_set_push_listener(&q, [](void *u, qsk_queue_node *) { ++*static_cast<int *>(u); }, &heard);
  qsk_queue_link(&q, &other);
  // Linking appends the other queue as it is, without sorting, so 5 comes before 4.
  EXPECT_EQ(Keys(&q), (std::vector<int>{1, 2, 3, 3, 5, 4}));
  // The push listener is called once for the whole linked queue, not once per node.
  EXPECT_EQ(heard, 1);
  int sum = 0;
  EXPECT_EQ(qsk_queue_walk(&q, kOff, [](void *u, void *el) { *static_cast<int *>(u) += static_cast<Elem *>(el)->key; return 0; }, &sum), 0);
  EXPECT_EQ(sum, 18);
  // The callback returns 0 for a match, the reverse of a usual predicate.
  void *five = qsk_queue_find(&q, kOff, [](void *, void *el) { return static_cast<Elem *>(el)->key == 5 ? 0 : 1; }, nullptr);
  EXPECT_EQ(five, &e[4]);
  q.length = 99;  // a corrupt count is reported, not fatal
  testing::internal::CaptureStdout();
  EXPECT_EQ(qsk_queue_check(&q), -1);
  // The message gives the counted nodes first and the stored length second.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("6=99"), std::string::npos);
}

TEST(QskRobin, RandomOperationsMatchADequeModelAndWindowsPad) {
  std::mt19937 rng(7);
  int vals[1000];
  qsk_robin *r = qsk_robin_new(5);
  std::deque<int *> model;
  for (int step = 0; step < 5000; ++step) {
    // Pushes and pops are equally likely, so a ring of five is often full and often empty, and
    // both refusals get exercised.
    if (rng() % 2) {
      // Only addresses are stored and compared; the integers behind them are never read.
      int *p = &vals[step % 1000];
      int rc = qsk_robin_push(r, p);
      if (model.size() < 5) {
        EXPECT_EQ(rc, 0);
        model.push_back(p);
      } else {
        EXPECT_EQ(rc, -1);
      }
    } else {
      void *p = qsk_robin_pop(r);
      EXPECT_EQ(p, model.empty() ? nullptr : model.front());
      if (!model.empty()) model.pop_front();
    }
    ASSERT_EQ(r->used, static_cast<int>(model.size()));
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(qsk_robin_at(r, i), model[i]);
  }
  qsk_robin_reset(r);
  int a = 1, b = 2;
  void *win[5];
  EXPECT_EQ(qsk_robin_peek_win_array(r, win, 0), -1);
  qsk_robin_push(r, &a);
  qsk_robin_push(r, &b);
  qsk_robin_peek_win_array(r, win, 0);
  // Two entries have to fill five slots. With 0 the oldest entry is repeated in front, giving
  // three extra copies of a before a and b.
  EXPECT_EQ(std::vector<void *>(win, win + 5), (std::vector<void *>{&a, &a, &a, &a, &b}));
  qsk_robin_peek_win_array(r, win, 1);
  // With 1 the padding goes behind instead, repeating the newest entry: a, b and three more copies
  // of b.
  EXPECT_EQ(std::vector<void *>(win, win + 5), (std::vector<void *>{&a, &b, &b, &b, &b}));
  qsk_robin_delete(r);
}

TEST(QskStrHash, FindAddRemoveAndIterate) {
  qsk_str_hash *h = qsk_str_hash_new(7);
  int v1 = 1, v2 = 2, v3 = 3;
  qsk_str_hash_add(h, "key", 3, &v1);
  // Adding an existing key keeps both entries. The older is found first, and the newer appears
  // once the older is removed.
  qsk_str_hash_add2(h, "key", 3, &v2);
  qsk_str_hash_add2(h, "other", 5, &v3);
  EXPECT_EQ(qsk_str_hash_find(h, "key", 3), &v1);
  EXPECT_EQ(qsk_str_hash_find(h, "ke", 2), nullptr);
  EXPECT_EQ(qsk_str_hash_find(h, "key\0", 4), nullptr);  // same bytes, other length
  EXPECT_NE(qsk_str_hash_remove(h, "key", 3), nullptr);
  EXPECT_EQ(qsk_str_hash_find(h, "key", 3), &v2);
  EXPECT_EQ(qsk_str_hash_elems(h), 2);
  void *out = nullptr;
  EXPECT_EQ(qsk_str_hash_findc(h, "other", 5, [](void *u, void *v) { return v == u ? 0 : 1; }, &v3, &out), 0);
  EXPECT_EQ(out, &v3);
  // The key has to exist before the callback matters, so accepting everything still finds nothing.
  EXPECT_EQ(qsk_str_hash_findc(h, "zzz", 3, [](void *, void *) { return 0; }, nullptr, &out), -1);
  for (int i = 0; i < 100; ++i) {
    std::string k = "k" + std::to_string(i);
    qsk_str_hash_add2(h, k.data(), static_cast<int>(k.size()), nullptr);
  }
  qsk_str_hash_it it;
  qsk_str_hash_iterator(&it, h);
  int seen = 0;
  while (qsk_str_hash_it_next(&it)) ++seen;
  // The 2 entries left from before plus 100 new ones. In 7 slots that makes long chains, which the
  // iterator must follow to the end.
  EXPECT_EQ(seen, 102);
  EXPECT_GT(qsk_str_hash_bytes(h), 7 * static_cast<int>(sizeof(void *)));
  qsk_str_hash_reset(h);
  EXPECT_EQ(qsk_str_hash_elems(h), 0);
  qsk_str_hash_delete(h);
}

TEST(QskStrHash, LoadsKeyValueFiles) {
  qsktest::TempDir dir;
  qsktest::WriteFile(dir / "kv.txt", "alpha 1\nbeta 'two words'\ngamma");
  qsk_str_hash *h = qsk_str_hash_new_file((dir / "kv.txt").c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->nslot, 7);
  auto *v = static_cast<qsk_string *>(qsk_str_hash_find(h, "beta", 4));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v->data, v->len), "two words");
  EXPECT_EQ(qsk_str_hash_find(h, "gamma", 5), nullptr);  // a last key without value is dropped
  qsk_str_hash_delete(h);
  testing::internal::CaptureStdout();
  EXPECT_EQ(qsk_str_hash_new_file((dir / "none").c_str()), nullptr);
  testing::internal::GetCapturedStdout();
}

TEST(QskShortBuffer, OddBytesFramesAndCompaction) {
  qsk_short_buffer *b = qsk_short_buffer_new(8);
  const unsigned char pcm[] = {0x01, 0x02, 0x03, 0x04};
  // Samples are built low byte first, so 0x01 and 0x02 become 0x0201. The odd third byte waits
  // until the next call completes it as 0x0403.
  EXPECT_EQ(qsk_short_buffer_push_c(b, pcm, 3), 3);  // one sample and a carried byte
  EXPECT_EQ(b->write - b->read, 1);
  EXPECT_EQ(b->read[0], 0x0201);
  EXPECT_EQ(qsk_short_buffer_push_c(b, pcm + 3, 1), 1);
  EXPECT_EQ(b->read[1], 0x0403);
  short more[] = {-1, 2, 3, 4, 5, 6, 7};
  // Two samples are already stored, so -1 to 6 fit and the 7 is left out.
  EXPECT_EQ(qsk_short_buffer_push(b, more, 7), 6);  // only six slots left
  EXPECT_EQ(qsk_short_buffer_push_c(b, pcm, 2), 0);  // full
  float samples[8];
  short raw[8];
  qsk_vframe f{};
  f.frame_size = 8;
  f.frame_step = 3;
  f.samples = samples;
  f.raw = raw;
  // A peek fills both the float and the integer copy but does not consume: the read position is
  // still at the start when the skip follows.
  EXPECT_EQ(qsk_short_buffer_peek(b, &f), 0);
  EXPECT_EQ(samples[2], -1.0f);
  EXPECT_EQ(raw[2], -1);
  qsk_short_buffer_skip(b, 3, 2);  // 5 slots remain behind read: no move
  EXPECT_EQ(b->read - b->start, 3);
  EXPECT_EQ(qsk_short_buffer_peek(b, &f), -1);  // one fewer than needed
  qsk_short_buffer_skip(b, 3, 4);  // 2 slots remain: unread samples move to the start
  EXPECT_EQ(b->read, b->start);
  EXPECT_EQ(b->write - b->read, 2);
  // Six of the eight samples 0x0201, 0x0403, -1, 2, 3, 4, 5, 6 have been skipped, leaving 5 and 6.
  EXPECT_EQ(b->read[0], 5);
  qsk_short_buffer_skip(b, 100, 0);  // never past the written samples
  EXPECT_EQ(b->read, b->write);
  qsk_short_buffer_delete(b);
}

}  // namespace
