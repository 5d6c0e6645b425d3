/*
 * Feeds tests with what the frame pool hands to its devices, and sets the board up and down around
 * each test. A node goes from the pool through a static send function and Deliver to the Accept of
 * the consumer registered for that device, which copies it and queues the node; ReleaseLoop frees
 * it on the consumer's own thread. s_devLock guards the consumer table, mu_ one consumer's frames,
 * queue and stop flag, and a delivery takes them in that order. Tests wait with WaitFrames, fetch
 * with Take, and compare through WriteStream and RegWrites.
 */
#include "media_fixture.h"

#include <cstring>
#include <fstream>

#include "media/media_vid.h"
#include "media/mem_links.h"
#include "platform/mpp/mpp_sim.h"
#include "platform/mpp/mpp_sys.h"

namespace mediatest {
namespace {
// The registered consumers; the lock keeps a consumer alive while the pool
// delivers to it.
std::mutex s_devLock;
Consumer* s_byDev[4] = {};

// Gives -1 when the slot is empty. The destructor clears only the slot, so a send function may
// still be called for a device without a consumer.
i32 Deliver(u32 dev, MEM_S_FRAME_NODE* node) {
  std::lock_guard<std::mutex> lock(s_devLock);
  return s_byDev[dev] ? s_byDev[dev]->Accept(node) : -1;
}
}  // namespace

Consumer::Consumer(u32 devId) {
  {
    std::lock_guard<std::mutex> lock(s_devLock);
    // The slot is filled before the device is registered, so the first frame delivered already
    // finds its consumer.
    s_byDev[devId] = this;
  }
  // Any id but MEM_DEV_SD gets SendNet, which looks in the MEM_DEV_NET slot, so a consumer works
  // for these two ids only.
  MEM_S_DEV_INFO info{devId, devId == MEM_DEV_SD ? SendSd : SendNet,
                      {devId == MEM_DEV_SD ? MEM_DEV_NET : MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT, MEM_DEV_BUTT}};
  EXPECT_EQ(0, MEM_DevInfo_Reg(&info));
  releaser_ = std::thread([this] { ReleaseLoop(); });
}

Consumer::~Consumer() {
  {
    std::lock_guard<std::mutex> lock(s_devLock);
    // Clearing the slot first means no Accept can queue another node once the release thread is
    // told to stop.
    for (Consumer*& c : s_byDev)
      if (c == this) c = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  releaser_.join();
}

i32 Consumer::SendSd(MEM_S_FRAME_NODE* node, MEM_S_DEV_INFO*) { return Deliver(MEM_DEV_SD, node); }
i32 Consumer::SendNet(MEM_S_FRAME_NODE* node, MEM_S_DEV_INFO*) { return Deliver(MEM_DEV_NET, node); }

i32 Consumer::Accept(MEM_S_FRAME_NODE* node) {
  Frame f;
  f.type = node->enResType;
  f.frmType = node->ulFrmType;
  f.pslice = node->ulPSlice;
  f.width = node->ulWidth;
  f.height = node->ulHeight;
  // Widened before the multiplication: 2 s and 33333 us give 2033333.
  f.stampUs = static_cast<i64>(node->slSec) * 1000000 + node->slUsec;
  // For video ulLen leaves out the bytes reserved in front of the payload, so they are added to
  // copy header and payload whole.
  const u32 extra = (f.type == DEV_RES_VIDEO_BIG || f.type == DEV_RES_VIDEO_SMALL) ? g_ulVideoDataReservedForApp : 0;
  f.bytes.assign(node->pData, node->pData + node->ulLen + extra);
  std::lock_guard<std::mutex> lock(mu_);
  frames_.push_back(std::move(f));
  toFree_.push_back(node);
  cv_.notify_all();
  return 0;
}

void Consumer::ReleaseLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !toFree_.empty(); });
    while (!toFree_.empty()) {
      MEM_S_FRAME_NODE* node = toFree_.front();
      toFree_.pop_front();
      // Accept takes mu_ while the pool holds its semaphore. Entering the pool with mu_ held would
      // be the opposite order and could deadlock.
      lock.unlock();
      MEM_FreeMem(node);
      lock.lock();
    }
    // Looked at only with the queue empty, so the nodes still waiting are given back before the
    // destructor's join returns.
    if (stop_) return;
  }
}

std::vector<Frame> Consumer::Take() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Frame> out;
  out.swap(frames_);
  return out;
}

size_t Consumer::Count(u32 type) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const Frame& f : frames_) n += f.type == type ? 1 : 0;
  return n;
}

bool Consumer::WaitFrames(u32 type, size_t n, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (Count(type) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A last look after the deadline counts frames that came during the final sleep.
  return Count(type) >= n;
}

size_t WriteStream(const std::vector<Frame>& frames, u32 type, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  size_t n = 0;
  for (const Frame& f : frames) {
    if (f.type != type) continue;
    out.write(reinterpret_cast<const char*>(f.bytes.data()) + 8, static_cast<std::streamsize>(f.bytes.size() - 8));
    ++n;
  }
  return n;
}

// A missing log gives an empty list, just like a register that was never written; lines that do
// not parse are skipped.
std::vector<u32> RegWrites(const std::string& root, u32 addr) {
  std::ifstream in(root + "/board/log/reg.log");
  std::vector<u32> out;
  std::string line;
  while (std::getline(in, line)) {
    unsigned a = 0, v = 0;
    if (std::sscanf(line.c_str(), "%*s 0x%x 0x%x", &a, &v) == 2 && a == addr) out.push_back(v);
  }
  return out;
}

}  // namespace mediatest

void MediaTest::SetUp() {
  BoardTest::SetUp();
  tmp_ = root_ + "/tmp";
  mediatest::Sh("mkdir -p " + tmp_);
  MEDIA_ResetPeers();
  ASSERT_EQ(0u, MEM_Init());
  std::memset(&s_MediaCfg, 0, sizeof s_MediaCfg);
  MEDIA_S_INFO& m = g_MediaInfo;
  m.ulVidDisMode = 0;
  m.aulVidClipRect[2] = m.aulVidClipRect[3] = 10000;
  m.ulFlipMirror = 0;
  m.ulMirror = 0;
  g_SensorFps = 30;
  g_slRecFrmRate = 30;
}

void MediaTest::StartMedia() {
  MPP_SIM_PowerSensor(true);
  ASSERT_EQ(0u, media_Init());
}

void MediaTest::TearDown() {
  // Tests that never call StartMedia skip this and rely on the system exit below to close what
  // they opened.
  if (MEDIA_IsRunning() == 1 && m_mmp_init_finished) media_mpp_UnInit();
  SAMPLE_COMM_SYS_Exit();  // channels a test made by hand, with their threads
  MPP_SIM_StallEncoders(false);
  MEDIA_ResetPeers();
  BoardTest::TearDown();
}
