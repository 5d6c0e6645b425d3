// Fixed-block pools: counts, growth from the heap, block order, refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "bus_fixture.h"
#include "datm/datm_mem.h"
#include "datm/datm_packet.h"

namespace {

// A heap that refuses once its allowance is used up (-1: never refuses).
int s_allowance = -1;
void* LimitedAlloc(size_t size) {
  if (s_allowance == 0) return nullptr;
  if (s_allowance > 0) --s_allowance;
  return std::malloc(size);
}

// Pools live as long as the process (nothing destroys one); the tests' own
// pools stay reachable here.
std::vector<DATM_S_MEM*>& Kept() {
  static auto* pools = new std::vector<DATM_S_MEM*>;  // never destroyed
  return *pools;
}
DATM_S_MEM* Keep(DATM_S_MEM* pool) {
  if (pool) Kept().push_back(pool);
  return pool;
}

class MemTest : public ::testing::Test {
 protected:
  void SetUp() override { datmtest::ResetBus(); }
  void TearDown() override {
    DATMMemSetHeapAlloc(nullptr);
    s_allowance = -1;
  }
  static DATM_S_MEM_INFO Info(DATM_S_MEM* pool) {
    DATM_S_MEM_INFO info{};
    EXPECT_EQ(0u, DATMMemQuery(pool, &info));
    return info;
  }
};

TEST_F(MemTest, BusPoolsStartWithTheirCountsAndRecordSizes) {
  struct Case {
    DATM_S_MEM* pool;
    u32 count;
    u32 size;
  } cases[] = {{m_hMemContentValue, 8, sizeof(ContentValue)},
               {m_hMemOperNode, 32, sizeof(OperNode)},
               {m_hMemDataNode, 128, sizeof(DataNode)},
               {m_hMemObsNode, 64, sizeof(ObsNode)}};
  for (const Case& c : cases) {
    DATM_S_MEM_INFO info = Info(c.pool);
    EXPECT_EQ(c.count, info.NBlksOrg);
    EXPECT_EQ(c.size, info.BlkSize);
    EXPECT_NE(0u, info.AddrOrg);
    // Other tests may have grown a pool; none may hold blocks now.
    EXPECT_GE(info.NBlks, c.count);
    EXPECT_EQ(info.NBlks, info.NFree);
    EXPECT_EQ(0u, info.NUsed);
  }
}

TEST_F(MemTest, FreshPoolGrowsFromTheHeapAndKeepsTheBlocks) {
  DATM_S_MEM* pool = nullptr;
  ASSERT_EQ(0u, DATMCreateMem(sizeof(ContentValue), 8, &pool));
  Keep(pool);
  DATM_S_MEM_INFO info = Info(pool);
  EXPECT_EQ(8u, info.NBlksOrg);
  EXPECT_EQ(8u, info.NBlks);
  EXPECT_EQ(8u, info.NFree);
  EXPECT_EQ(0u, info.NUsed);
  EXPECT_EQ(info.AddrOrg, info.FreeList);

  // Blocks come out in address order, the lowest first.
  std::vector<void*> blocks(9);
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(0u, DATMMemGet(pool, &blocks[i]));
    if (i > 0) {
      EXPECT_GT(blocks[i], blocks[i - 1]);
    }
  }
  EXPECT_EQ(info.AddrOrg, BSP_PtrToWord(blocks[0]));
  // The ninth is a heap block.
  ASSERT_EQ(0u, DATMMemGet(pool, &blocks[8]));
  info = Info(pool);
  EXPECT_EQ(9u, info.NBlks);
  EXPECT_EQ(0u, info.NFree);
  EXPECT_EQ(9u, info.NUsed);
  for (void* b : blocks) ASSERT_EQ(0u, DATMMemPut(pool, b));
  info = Info(pool);
  EXPECT_EQ(9u, info.NBlks);
  EXPECT_EQ(9u, info.NFree);

  // A returned block is the next one handed out.
  void* again = nullptr;
  ASSERT_EQ(0u, DATMMemGet(pool, &again));
  EXPECT_EQ(blocks[8], again);
  DATMMemPut(pool, again);
}

TEST_F(MemTest, EmptyPoolsServeFromTheHeapAndKeepWhatIsReturned) {
  DATM_S_MEM* zero = nullptr;
  ASSERT_EQ(0u, DATMCreateMem(16, 0, &zero));
  // The heap gives the record and the semaphore, then refuses the area.
  DATMMemSetHeapAlloc(LimitedAlloc);
  s_allowance = 2;
  DATM_S_MEM* noArea = nullptr;
  ASSERT_EQ(0u, DATMCreateMem(16, 4, &noArea));
  DATMMemSetHeapAlloc(nullptr);
  Keep(zero);
  Keep(noArea);

  for (DATM_S_MEM* pool : {zero, noArea}) {
    DATM_S_MEM_INFO info = Info(pool);
    EXPECT_EQ(0u, info.AddrOrg);
    EXPECT_EQ(0u, info.NBlks);
    EXPECT_EQ(0u, info.NFree);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(0u, DATMMemGet(pool, &a));
    ASSERT_EQ(0u, DATMMemGet(pool, &b));
    EXPECT_EQ(2u, Info(pool).NBlks);
    DATMMemPut(pool, a);
    DATMMemPut(pool, b);
    info = Info(pool);
    EXPECT_EQ(2u, info.NBlks);
    EXPECT_EQ(2u, info.NFree);
    void* c = nullptr;
    ASSERT_EQ(0u, DATMMemGet(pool, &c));
    EXPECT_EQ(b, c);
    DATMMemPut(pool, c);
  }
}

TEST_F(MemTest, RefusalsGiveTheirCodesAndChangeNothing) {
  DATM_S_MEM* pool = nullptr;
  EXPECT_EQ(2u, DATMCreateMem(3, 4, &pool));
  EXPECT_EQ(nullptr, pool);
  EXPECT_EQ(0x10000001u, DATMCreateMem(8, 4, nullptr));
  ASSERT_EQ(0u, DATMCreateMem(4, 1, &pool));  // the smallest block size
  Keep(pool);

  void* block = nullptr;
  DATM_S_MEM_INFO info{};
  EXPECT_EQ(0x10000001u, DATMMemGet(nullptr, &block));
  EXPECT_EQ(0x10000001u, DATMMemGet(pool, nullptr));
  EXPECT_EQ(0x10000001u, DATMMemPut(pool, nullptr));
  EXPECT_EQ(0x10000001u, DATMMemQuery(pool, nullptr));
  EXPECT_EQ(0x10000001u, DATMMemQuery(nullptr, &info));

  // The heap refuses a block to the empty pool: the counts stay.
  ASSERT_EQ(0u, DATMMemGet(pool, &block));
  DATMMemSetHeapAlloc(LimitedAlloc);
  s_allowance = 0;
  void* none = nullptr;
  EXPECT_EQ(0x10000005u, DATMMemGet(pool, &none));
  EXPECT_EQ(nullptr, none);
  info = Info(pool);
  EXPECT_EQ(1u, info.NBlks);
  EXPECT_EQ(0u, info.NFree);
  // Nor can a pool be made without its record or its semaphore.
  DATM_S_MEM* other = nullptr;
  EXPECT_EQ(0x10000005u, DATMCreateMem(8, 1, &other));
  s_allowance = 1;
  EXPECT_EQ(0x10000005u, DATMCreateMem(8, 1, &other));
  EXPECT_EQ(nullptr, other);
  DATMMemSetHeapAlloc(nullptr);
  DATMMemPut(pool, block);
}

TEST_F(MemTest, TypedAccessorsRefuseNullAndPassPoolFailuresOn) {
  EXPECT_EQ(0x30000001u, DATMMemGetContentValue(nullptr));
  EXPECT_EQ(0x30000001u, DATMMemPutOperNode(nullptr));
  EXPECT_EQ(0x30000001u, DATMMemGetDataNode(nullptr));
  EXPECT_EQ(0x30000001u, DATMMemPutObsNode(nullptr));

  // Empty the ContentValue pool, then let the heap refuse.
  std::vector<ContentValue*> held;
  for (;;) {
    DATM_S_MEM_INFO info{};
    DATMMemQuery(m_hMemContentValue, &info);
    if (info.NFree == 0) break;
    ContentValue* c = nullptr;
    ASSERT_EQ(0u, DATMMemGetContentValue(&c));
    held.push_back(c);
  }
  DATMMemSetHeapAlloc(LimitedAlloc);
  s_allowance = 0;
  ContentValue* c = nullptr;
  EXPECT_EQ(0x10000005u, DATMMemGetContentValue(&c));
  EXPECT_EQ(2u, CONTENT_ValueCreate(&c));
  DATMMemSetHeapAlloc(nullptr);
  for (ContentValue* h : held) EXPECT_EQ(0u, DATMMemPutContentValue(h));
}

TEST_F(MemTest, SecondInitLeavesThePoolsAsTheyAre) {
  DATM_S_MEM* before[] = {m_hMemContentValue, m_hMemOperNode, m_hMemDataNode, m_hMemObsNode};
  datmtest::PoolCounts counts = datmtest::Counts();
  EXPECT_EQ(0u, DATMInitPacketModule());
  EXPECT_EQ(0u, DATM_Init());
  DATM_S_MEM* after[] = {m_hMemContentValue, m_hMemOperNode, m_hMemDataNode, m_hMemObsNode};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(before[i], after[i]);
  EXPECT_EQ(counts, datmtest::Counts());
}

}  // namespace
