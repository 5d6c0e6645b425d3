#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/board.h"
#include "platform/plat_process.h"
#include "support/board_fixture.h"

class BoardProcessTest : public BoardTest {
 protected:
  // In a forked child: starts the board layer on this board as camapp does.
  void InitChildBoard() {
    std::string arg = root_;
    char a0[] = "camapp", a1[] = "--root";
    char* argv[] = {a0, a1, arg.data(), nullptr};
    int argc = 3;
    if (BOARD_Init(&argc, argv) != 0) _exit(3);
  }
};

TEST_F(BoardProcessTest, SimulatedBoardRunsTasksAtNormalPriority) {
  int policy = -1;
  int prio = PLAT_SchedPolicy(97, &policy);
  if (BOARD_IsSimulated()) {
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_EQ(prio, 0);
  } else {
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(prio, 97);
  }
}

// A child process starts on the board (pid file), registers a queue, then
// ends by exit or by a signal: the queue and the pid file are gone after.
TEST_F(BoardProcessTest, QueuesAndPidFileAreRemovedWhenTheProcessEnds) {
  for (bool bySignal : {false, true}) {
    SCOPED_TRACE(bySignal ? "SIGTERM" : "exit");
    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipeFd[0]);
      InitChildBoard();
      int q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
      PLAT_RegisterQueueForCleanup(q);
      if (write(pipeFd[1], &q, sizeof q) != sizeof q) _exit(4);
      if (bySignal) pause();
      exit(0);
    }
    close(pipeFd[1]);
    int q = -1;
    ASSERT_EQ(read(pipeFd[0], &q, sizeof q), static_cast<ssize_t>(sizeof q));
    close(pipeFd[0]);
    ASSERT_GE(q, 0);
    if (bySignal) {
      EXPECT_EQ(std::stoi(ReadFile(Path("/board/state/camapp.pid"))), pid);
      kill(pid, SIGTERM);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (bySignal) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    msqid_ds ds{};
    EXPECT_EQ(msgctl(q, IPC_STAT, &ds), -1) << "queue " << q << " still exists";
    if (msgctl(q, IPC_STAT, &ds) == 0) msgctl(q, IPC_RMID, nullptr);
    EXPECT_NE(access(Path("/board/state/camapp.pid").c_str(), F_OK), 0);
  }
}

// With stop requests held, SIGTERM wakes the waiting main thread, which
// stops in order and then ends by the signal; the board has an uptime that
// began before the program.
TEST_F(BoardProcessTest, HeldStopRequestIsServedBeforeTheProcessEnds) {
  if (!BOARD_IsSimulated()) GTEST_SKIP();
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  const std::string marker = Path("/board/state/stopped");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipeFd[0]);
    InitChildBoard();
    PLAT_HoldStopRequests();
    char ready = 1;
    if (write(pipeFd[1], &ready, 1) != 1) _exit(4);
    int sig = 0;
    if (PLAT_WaitForStopRequest(&sig) != 0) _exit(5);
    FILE* f = std::fopen(marker.c_str(), "w");
    if (f) std::fclose(f);
    PLAT_EndBySignal(sig);
  }
  close(pipeFd[1]);
  char ready = 0;
  ASSERT_EQ(read(pipeFd[0], &ready, 1), 1);
  close(pipeFd[0]);
  const std::string uptime = ReadFile(Path("/proc/uptime"));
  EXPECT_GE(std::stod(uptime), 5.0) << uptime;
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(access(marker.c_str(), F_OK), 0);
  EXPECT_NE(access(Path("/board/state/camapp.pid").c_str(), F_OK), 0);
  // Without held requests there is nothing to wait for.
  int sig = 0;
  EXPECT_EQ(PLAT_WaitForStopRequest(&sig), -1);
}
