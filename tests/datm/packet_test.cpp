// Building, reading and freeing requests; the error slots; the registration
// front-ends.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus_fixture.h"
#include "datm/datm_center.h"
#include "datm/datm_packet.h"

namespace {

using namespace datmtest;

// Holds each test to returning what it takes: the pool counts recorded before the body must match
// those after it. A test that stops at a failed ASSERT while holding a content can therefore
// report a count mismatch as well.
class PacketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBus();
    start_ = Counts();
  }
  void TearDown() override {
    DATMClearRegistry();
    EXPECT_EQ(start_, Counts()) << "every block back in its pool";
  }
  PoolCounts start_{};
};

// Walks only the values still hanging on the content itself, head first. Values that the split has
// moved into an operation no longer appear, which lets a test see how far the split got.
std::vector<u32> ContentIds(const ContentValue* c) {
  std::vector<u32> ids;
  for (DataNode* d = c->pstDataList; d; d = d->pstNext) ids.push_back(d->ulParamId);
  return ids;
}

TEST_F(PacketTest, PutKeepsOneValuePerIdNewestFirst) {
  ContentValue* c = nullptr;
  ASSERT_EQ(0u, CONTENT_ValueCreate(&c));
  EXPECT_EQ(nullptr, c->pstOperList);
  EXPECT_EQ(0u, c->ulRet);
  u32 a = 1, b = 2, d = 3;
  EXPECT_EQ(0u, CONTENT_ValuePut(c, 5, &a, 4));
  EXPECT_EQ(0u, CONTENT_ValuePut(c, 6, &b, 4));
  EXPECT_EQ(0u, CONTENT_ValuePut(c, 7, &d, 0));  // a length of 0 is accepted
  // Id 5 is already present, so its node takes the new pointer and the length 2 instead of 4. No
  // second node is added and the order stays 7, 6, 5.
  EXPECT_EQ(0u, CONTENT_ValuePut(c, 5, &d, 2));  // replaces in place
  EXPECT_EQ((std::vector<u32>{7, 6, 5}), ContentIds(c));
  DataNode* five = nullptr;
  ASSERT_EQ(0u, DATMContentFindDataNode(c, 5, &five));
  ASSERT_NE(nullptr, five);
  // The node holds the caller's own pointer, not a copy of the value. The variable must therefore
  // stay alive for as long as the content may be used.
  EXPECT_EQ(&d, five->pValue);
  EXPECT_EQ(2u, five->ulLen);

  // Refusals leave the content as it was.
  EXPECT_EQ(2u, CONTENT_ValuePut(c, 8, nullptr, 4));
  EXPECT_EQ(2u, CONTENT_ValuePut(nullptr, 8, &a, 4));
  EXPECT_EQ((std::vector<u32>{7, 6, 5}), ContentIds(c));
  EXPECT_EQ(2u, CONTENT_ValueCreate(nullptr));
  EXPECT_EQ(2u, CONTENT_ValueFree(nullptr));
  EXPECT_EQ(0u, CONTENT_ValueFree(c));
}

TEST_F(PacketTest, ValueGetFindsTheOperationsValuesOnly) {
  u32 v = 42;
  DataNode node{nullptr, 30, &v, sizeof v};
  OperNode oper;
  // The operation is built on the stack with everything but its value list zeroed, so this test
  // takes no pool blocks and has nothing to free.
  std::memset(&oper, 0, sizeof oper);
  oper.pstDataList = &node;
  void* value = &v;
  u32 len = 99;
  EXPECT_EQ(0u, CONTENT_ValueGet(&oper, 30, &value, &len));
  EXPECT_EQ(&v, value);
  EXPECT_EQ(4u, len);
  // A missing id gives 1, apart from 2 for bad arguments, and clears both outputs. A caller that
  // ignores the result thus finds null and 0 rather than the previous value.
  EXPECT_EQ(1u, CONTENT_ValueGet(&oper, 31, &value, &len));
  EXPECT_EQ(nullptr, value);
  EXPECT_EQ(0u, len);
  EXPECT_EQ(2u, CONTENT_ValueGet(nullptr, 30, &value, &len));
  EXPECT_EQ(2u, CONTENT_ValueGet(&oper, 30, nullptr, &len));
}

TEST_F(PacketTest, SecondErrorArgumentReleasesTheFirstAndFreeTheSecond) {
  // A content whose one operation carries error arguments, as a provider
  // would leave it.
  RegisterRange(kQueueA, 2, 24, kProv1);
  ContentValue* c = nullptr;
  ASSERT_EQ(0u, CONTENT_ValueCreate(&c));
  u32 v = 0;
  ASSERT_EQ(0u, CONTENT_ValuePut(c, 2, &v, 4));
  // The new operation takes the node off the content's list, which is empty afterwards because id
  // 2 was its only value. Id 2 must have a provider first, since the operation is built around
  // that provider's function.
  ASSERT_EQ(0u, DATMContentCreateOperNode(DATM_OPER_UPDATE, c->pstDataList, c));
  OperNode* op = c->pstOperList;
  ASSERT_NE(nullptr, op);
  EXPECT_EQ(nullptr, c->pstDataList);

  // A local variable, which must not end up owned by the operation. Both calls are refused, for a
  // missing release function and for a missing operation, and the release count is still 0 after
  // them.
  u32 stray = 9;
  EXPECT_EQ(2u, CONTENT_ErrorInfoPut(op, &stray, nullptr));
  EXPECT_EQ(2u, CONTENT_ErrorInfoPut(nullptr, &stray, FreeErrRecord));
  EXPECT_EQ(0u, CONTENT_ErrorInfoPut(op, new u32(1), FreeErrRecord));
  EXPECT_EQ(0u, ErrFrees().load());
  // An accepted argument belongs to the operation. Storing the second one calls the release
  // function on the first, so the count goes to 1; the second stays until CONTENT_ValueFree brings
  // it to 2.
  EXPECT_EQ(0u, CONTENT_ErrorInfoPut(op, new u32(2), FreeErrRecord));
  EXPECT_EQ(1u, ErrFrees().load());
  EXPECT_EQ(0u, CONTENT_ErrorPut(op, 77));

  void* arg = nullptr;
  // The error argument is reached through the content even though nothing was dispatched, whereas
  // the error id 77 put on the operation is not. Starting errId at 5 shows that the 0 was really
  // written.
  EXPECT_EQ(0u, CONTENT_ErrorInfoGet(c, &arg));
  ASSERT_NE(nullptr, arg);
  EXPECT_EQ(2u, *static_cast<u32*>(arg));
  u32 errId = 5;
  EXPECT_EQ(0u, CONTENT_ErrorGet(c, &errId));
  EXPECT_EQ(0u, errId);  // the content's copy is made by the dispatch only

  EXPECT_EQ(0u, CONTENT_ValueFree(c));
  EXPECT_EQ(2u, ErrFrees().load());
}

TEST_F(PacketTest, SplitThatFailsHalfwayFreesEveryNodeOnce) {
  RegisterRange(kQueueA, 2, 24, kProv1);
  RegisterRange(kQueueB, 27, 64, kProv2);
  DATMRegisterObserver(28, FakeObserver<1>);
  ContentValue* c = nullptr;
  ASSERT_EQ(0u, CONTENT_ValueCreate(&c));
  u32 v[4] = {};
  // Placed newest first: 28 (an operation and an observer), 29 (the same
  // operation), then 66, which has no provider and stops the split.
  CONTENT_ValuePut(c, 2, &v[0], 4);
  CONTENT_ValuePut(c, 66, &v[1], 4);
  CONTENT_ValuePut(c, 29, &v[2], 4);
  CONTENT_ValuePut(c, 28, &v[3], 4);
  // The list reads 28, 29, 66, 2 when the split begins. The first two go into one operation
  // because they share an update function; 66 then ends the split with 2, so 66 and 2 remain on
  // the content.
  EXPECT_EQ(2u, CONTENT_ProviderUpdate(c));
  // Nothing was sent: no queue exists at these indexes.
  EXPECT_EQ((std::vector<u32>{66, 2}), ContentIds(c));
  ASSERT_NE(nullptr, c->pstOperList);
  EXPECT_EQ(nullptr, c->pstOperList->pstNext);
  EXPECT_NE(nullptr, c->pstOperList->pstObsList);
  // One call has to return blocks from both places: the operation with its two values and its
  // observer node, and the two values never split off. The fixture's count comparison shows any
  // block left out.
  EXPECT_EQ(0u, CONTENT_ValueFree(c));
}

TEST_F(PacketTest, FreeingAnUnsubmittedContentReturnsItsValues) {
  ContentValue* c = nullptr;
  ASSERT_EQ(0u, CONTENT_ValueCreate(&c));
  u32 v = 0;
  // No provider is registered here, so putting a value does not depend on one. All twenty nodes
  // point at the same local, which shows that freeing a content returns its nodes and leaves the
  // values they point to alone.
  for (u32 id = 0; id < 20; ++id) ASSERT_EQ(0u, CONTENT_ValuePut(c, id, &v, 4));
  EXPECT_EQ(0u, CONTENT_ValueFree(c));
}

TEST_F(PacketTest, ProviderRegistrationRunsFromTheLastIdAndStopsAtAFailure) {
  EXPECT_EQ(0u, CONTENT_ProviderRegister(kQueueA, nullptr, 0, &kProv1));
  const u32 ids[] = {3, 4, 101, 5, 6};
  // Ids 6 and 5 are registered, 101 is refused, and 4 and 3 are never reached. What was registered
  // before the failure stays; nothing is rolled back.
  EXPECT_EQ(2u, CONTENT_ProviderRegister(kQueueA, ids, 5, &kProv1));
  struct Case {
    u32 id;
    bool registered;
  } cases[] = {{3, false}, {4, false}, {5, true}, {6, true}};
  for (const Case& c : cases) {
    u32 q = 0;
    DATM_PF_PROVIDER fn = nullptr;
    // The lookup returns 0 for an id without a provider too, with queue 0. Whether a provider
    // exists must be told from the function, not from the return code.
    ASSERT_EQ(0u, DATMGetProviderUpdate(c.id, &q, &fn));
    EXPECT_EQ(c.registered, fn == kProv1.pfnUpdate) << c.id;
    EXPECT_EQ(c.registered ? kQueueA : 0u, q);
  }
  EXPECT_EQ(2u, CONTENT_ProviderRegister(kQueueA, ids, 2, nullptr));

  const u32 obsIds[] = {28, 101, 29};
  // Observers are also registered from the end: 29 succeeds, 101 stops the call, and 28 gets none.
  EXPECT_EQ(2u, CONTENT_ObserverRegister(obsIds, 3, FakeObserver<1>));
  EXPECT_EQ(2u, CONTENT_ObserverRegister(obsIds, 1, nullptr));
  DATM_S_OBS_ENTRY* e = nullptr;
  DATMGetObserversFirst(29, &e);
  EXPECT_NE(nullptr, e);
  // The entry pointer is still set from the lookup of 29, so the null expected next proves that a
  // lookup without observers overwrites it.
  DATMGetObserversFirst(28, &e);
  EXPECT_EQ(nullptr, e);
}

// Two sets of codes meet here: the DATM functions answer 0x30000001 for a null argument and
// 0x30000004 for an unusable operation type, while the CONTENT functions answer 2.
TEST_F(PacketTest, SearchesAndEngineStepsRefuseNullAndBadTypes) {
  OperNode* op = nullptr;
  DataNode* d = nullptr;
  ObsNode* o = nullptr;
  OperNode dummy;
  std::memset(&dummy, 0, sizeof dummy);
  ContentValue content;
  std::memset(&content, 0, sizeof content);
  DataNode value{nullptr, 2, &content, 4};
  EXPECT_EQ(0x30000001u, DATMContentFindOperNode(nullptr, kProv1.pfnQuery, &op));
  EXPECT_EQ(0x30000001u, DATMContentFindOperNode(&content, nullptr, &op));
  EXPECT_EQ(0x30000001u, DATMOperFindDataNode(&dummy, 2, nullptr));
  EXPECT_EQ(0x30000001u, DATMOperFindObsNode(&dummy, nullptr, &o));
  EXPECT_EQ(0x30000001u, DATMContentFindDataNode(nullptr, 2, &d));
  EXPECT_EQ(0x30000004u, DATMContentCreateOperNode(8, &value, &content));
  // A table operation is a named type, yet it is refused here just like the unknown type 8.
  EXPECT_EQ(0x30000004u, DATMContentCreateOperNode(DATM_OPER_TABLE_ADD, &value, &content));
  EXPECT_EQ(0x30000001u, DATMContentCreateOperNode(DATM_OPER_QUERY, nullptr, &content));
  EXPECT_EQ(0x30000001u, DATMContentDispatchMsg(nullptr));
  EXPECT_EQ(2u, CONTENT_ProviderQuery(nullptr));
  EXPECT_EQ(2u, CONTENT_ContentProcess(nullptr));

  // Execution: no function gives ulRet 2; an unknown type fails its
  // requester too.
  dummy.enOperType = DATM_OPER_UPDATE;
  // The zeroed operation has no provider function. The caller gets 0x30000001, while the
  // operation's own result, which its requester sees, becomes 2.
  EXPECT_EQ(0x30000001u, DATMOperProcess(&dummy));
  EXPECT_EQ(2u, dummy.ulRet);
  dummy.ulRet = 0;
  dummy.enOperType = 9;
  // The function is still null, so getting the type code shows that the type is judged first.
  // Clearing ulRet beforehand makes sure the value checked next comes from this call.
  EXPECT_EQ(0x30000004u, DATMOperProcess(&dummy));
  EXPECT_EQ(0x30000004u, dummy.ulRet);
}

}  // namespace
