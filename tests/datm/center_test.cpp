// Provider and observer registry, and the helpers provider and observer
// functions use.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus_fixture.h"
#include "datm/datm_center.h"
#include "datm/datm_packet.h"

namespace {

using namespace datmtest;

// Checks the registry through its registration and getter functions, without sending a message or
// calling a registered function. The fakes only serve as distinct addresses to compare, and queue
// numbers such as 7, 9 and 12 are just stored and read back. The registry is shared by the whole
// process, so each test starts from an emptied one and clears it again afterwards. The last test
// stands apart: it builds an operation by hand and reads values out of it.
class CenterTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetBus(); }
  void TearDown() override { DATMClearRegistry(); }
};

// Collects the observers of an id in walk order. The getter overwrites the entry it was handed,
// and a null entry ends the walk, so an id with no observers gives success and an empty list.
std::vector<DATM_PF_OBSERVER> Observers(u32 id) {
  std::vector<DATM_PF_OBSERVER> out;
  DATM_S_OBS_ENTRY* e = nullptr;
  EXPECT_EQ(0u, DATMGetObserversFirst(id, &e));
  while (e) {
    DATM_PF_OBSERVER fn = nullptr;
    EXPECT_EQ(0u, DATMGetObserverUpdate(e, &fn));
    out.push_back(fn);
    EXPECT_EQ(0u, DATMGetObserversNext(e, &e));
  }
  return out;
}

TEST_F(CenterTest, ProvidersRegisterUpToId100AndReplaceEarlierOnes) {
  // Both outputs start with values the lookup must not return, so the checks below prove that it
  // writes them even when nothing is registered.
  u32 q = 99;
  DATM_PF_PROVIDER fn = FakeProvider<3, true>;
  // Never registered: 0 with queue 0 and a null function.
  EXPECT_EQ(0u, DATMGetProviderUpdate(1, &q, &fn));
  EXPECT_EQ(0u, q);
  EXPECT_EQ(nullptr, fn);

  // Id 100 is the last one accepted; 101 gets the same code from registration and from lookup.
  EXPECT_EQ(0u, DATMRegisterProvider(7, 100, &kProv1));
  EXPECT_EQ(0x20000004u, DATMRegisterProvider(7, 101, &kProv1));
  EXPECT_EQ(0x20000004u, DATMGetProviderQuery(101, &q, &fn));
  EXPECT_EQ(0x20000001u, DATMRegisterProvider(7, 5, nullptr));

  EXPECT_EQ(0u, DATMRegisterProvider(7, 5, &kProv1));
  // The second registration takes over id 5, queue included: the lookup gives 9 and not 7, while
  // id 100 keeps its own entry.
  EXPECT_EQ(0u, DATMRegisterProvider(9, 5, &kProv2));
  EXPECT_EQ(0u, DATMGetProviderQuery(5, &q, &fn));
  EXPECT_EQ(9u, q);
  EXPECT_EQ(kProv2.pfnQuery, fn);
  EXPECT_EQ(0u, DATMGetProviderUpdate(100, &q, &fn));
  EXPECT_EQ(7u, q);
  EXPECT_EQ(kProv1.pfnUpdate, fn);
}

TEST_F(CenterTest, ObserversWalkNewestFirstAndRepeatsStay) {
  EXPECT_EQ(0u, DATMRegisterObserver(28, FakeObserver<1>));
  EXPECT_EQ(0u, DATMRegisterObserver(28, FakeObserver<2>));
  EXPECT_EQ(0u, DATMRegisterObserver(28, FakeObserver<3>));
  EXPECT_EQ(0u, DATMRegisterObserver(28, FakeObserver<1>));
  // Registered as 1, 2, 3, 1 and read back as 1, 3, 2, 1: the repeat is an entry of its own and is
  // not merged with the first.
  std::vector<DATM_PF_OBSERVER> expected = {FakeObserver<1>, FakeObserver<3>, FakeObserver<2>, FakeObserver<1>};
  EXPECT_EQ(expected, Observers(28));
  EXPECT_TRUE(Observers(29).empty());
  EXPECT_EQ(0x20000004u, DATMRegisterObserver(101, FakeObserver<1>));

  DATM_S_OBS_ENTRY* e = nullptr;
  DATM_PF_OBSERVER fn = nullptr;
  EXPECT_EQ(0x20000001u, DATMGetObserversFirst(28, nullptr));
  EXPECT_EQ(0x20000001u, DATMGetObserversNext(nullptr, &e));
  EXPECT_EQ(0x20000001u, DATMGetObserverUpdate(nullptr, &fn));
}

TEST_F(CenterTest, TableSlotsExistEmptyAndRefuseNumbersFromFour) {
  u32 q = 99;
  DATM_PF_PROVIDER fn = FakeProvider<1, true>;
  EXPECT_EQ(0u, DATMGetTableProviderAdd(3, &q, &fn));
  EXPECT_EQ(0u, q);
  EXPECT_EQ(nullptr, fn);
  EXPECT_EQ(0x20000004u, DATMGetTableProviderAdd(4, &q, &fn));
  EXPECT_EQ(0x20000004u, DATMInitTableRegInfo(4));

  // The functions go in as add, remove, update, query count, query, query page. All six differ, so
  // a mix-up between two of them would show below.
  EXPECT_EQ(0u, DATMTableRegisterProvider(2, 12, FakeProvider<1, true>, FakeProvider<1, false>, FakeProvider<2, true>,
                                          FakeProvider<2, false>, FakeProvider<3, true>, FakeProvider<3, false>));
  struct Read {
    u32 (*get)(u32, u32*, DATM_PF_PROVIDER*);
    DATM_PF_PROVIDER expected;
  } reads[] = {{DATMGetTableProviderAdd, FakeProvider<1, true>},
               {DATMGetTableProviderRemove, FakeProvider<1, false>},
               {DATMGetTableProviderUpdate, FakeProvider<2, true>},
               {DATMGetTableProviderQueryCount, FakeProvider<2, false>},
               {DATMGetTableProviderQuery, FakeProvider<3, true>},
               {DATMGetTableProviderQueryPage, FakeProvider<3, false>}};
  for (const Read& r : reads) {
    EXPECT_EQ(0u, r.get(2, &q, &fn));
    EXPECT_EQ(12u, q);
    EXPECT_EQ(r.expected, fn);
  }

  EXPECT_EQ(0u, DATMTableRegisterObserver(2, FakeObserver<1>, FakeObserver<2>, FakeObserver<3>));
  // Null members are accepted. This newer entry comes first in the walk, so the complete one above
  // is reached with the next step.
  EXPECT_EQ(0u, DATMTableRegisterObserver(2, FakeObserver<4>, nullptr, nullptr));
  DATM_S_TABLE_OBS_ENTRY* e = nullptr;
  DATM_PF_OBSERVER obs = nullptr;
  ASSERT_EQ(0u, DATMGetTableObserverFirst(2, &e));
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(0u, DATMGetTableObserverAdd(2, e, &obs));
  EXPECT_EQ(FakeObserver<4>, obs);
  ASSERT_EQ(0u, DATMGetTableObserverNext(2, e, &e));
  EXPECT_EQ(0u, DATMGetTableObserverRemove(2, e, &obs));
  EXPECT_EQ(FakeObserver<2>, obs);
  EXPECT_EQ(0u, DATMGetTableObserverUpdate(2, e, &obs));
  EXPECT_EQ(FakeObserver<3>, obs);
  ASSERT_EQ(0u, DATMGetTableObserverNext(2, e, &e));
  EXPECT_EQ(nullptr, e);
}

TEST_F(CenterTest, ObserverValueCopiesWhatTheOperationCarries) {
  u32 value = 0x11223344;
  // The node points at the local value and does not own it; it carries 4 bytes under id 28.
  DataNode node{nullptr, 28, &value, sizeof value};
  OperNode oper;
  std::memset(&oper, 0, sizeof oper);
  oper.pstDataList = &node;

  struct Case {
    u32 id;
    u32 length;
    u32 rc;
  } cases[] = {{28, 4, 0}, {28, 2, 0}, {28, 8, 17}, {29, 4, 1}};
  for (const Case& c : cases) {
    // Two words, so that the 8-byte request has a buffer of its full size.
    u32 out[2] = {0, 0};
    EXPECT_EQ(c.rc, DATM_GetObserverValue(&oper, c.id, out, c.length)) << c.id << "/" << c.length;
    if (c.rc == 0 && c.length == 4) {
      EXPECT_EQ(value, out[0]);
    }
    // A refused read leaves the caller's buffer as it was.
    if (c.rc != 0) {
      EXPECT_EQ(0u, out[0]);
    }
  }
  u32 out = 0;
  EXPECT_EQ(1u, DATM_GetObserverValue(nullptr, 28, &out, 4));
  EXPECT_EQ(1u, DATM_GetObserverValue(&oper, 28, nullptr, 4));
}

}  // namespace
