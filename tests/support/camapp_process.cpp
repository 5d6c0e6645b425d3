/*
 * Runs camapp as a child process and collects its console for a test. Start forks it with standard
 * output on a pipe; a reader thread moves what arrives into out_, notes the time in arrivals_ and
 * sets ended_ once the pipe closes. These three fields are shared under lock_, and the waits sleep
 * on grew_ until one of them changes. Stop ends the child and joins the reader, which must happen
 * before Start can use the object again. Report gathers the console, logs and thread stacks.
 */
#include "support/camapp_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/board.h"
#include "support/host_run.h"

extern char** environ;

CamappProcess::~CamappProcess() {
  Stop();
  report_.reset();
}

bool CamappProcess::Start(const std::string& root) {
  Stop();
  report_.reset();
  {
    std::lock_guard<std::mutex> l(lock_);
    out_.clear();
    arrivals_.clear();
  }
  root_ = root;
  started_ = std::chrono::steady_clock::now();
  const std::string exe = std::string(CAM_BINARY_DIR) + "/camapp";
  // Checked before the fork, because a failed execve later shows only as exit code 127 while Start
  // still returns true.
  if (access(exe.c_str(), X_OK) != 0) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  offset_ = FreeBoardPortOffset();
  std::vector<std::string> args = {exe, "--root", root, "--port-offset", std::to_string(offset_)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  setenv("TZ", "UTC", 1);
  // camapp ends with the test program, also when that crashes or is killed:
  // a camapp left running would hold its ports and a CPU share for the rest
  // of the run. The signal comes when the thread that started it ends, and
  // GoogleTest runs the tests on the main thread. The child makes only
  // system calls before it becomes camapp.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // If the parent died before prctl took effect, no death signal would come; the changed parent
    // pid reveals that case.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    if (dup2(fds[1], STDOUT_FILENO) < 0) _exit(127);
    execve(exe.c_str(), argv.data(), environ);
    _exit(127);
  }
  // The reader sees the end of the console only when every write end is closed, this one included.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  pid_ = pid;
  {
    std::lock_guard<std::mutex> l(lock_);
    // Set before the reader starts, so that it cannot overwrite the true which the reader stores
    // at the end.
    ended_ = false;
  }
  reader_ = std::thread(&CamappProcess::Read, this, fds[0]);
  report_ = std::make_unique<FailureReport>([this](std::ostream& out) { Report(out); },
                                            [this] {
                                              const pid_t p = pid_;
                                              // After Stop pid_ is 0, and kill(0, ...) would hit
                                              // the test's own process group.
                                              if (p > 0) kill(p, SIGKILL);
                                            });
  return true;
}

void CamappProcess::Read(int fd) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms limit lets a reader on a silent console notice stop_.
    if (poll(&p, 1, 100) == 0) {
      if (stop_) break;
      continue;
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    std::lock_guard<std::mutex> l(lock_);
    if (n <= 0) break;
    // Stored before the append, so the offset is where this read begins: reads of 100 and 50 bytes
    // give offsets 0 and 100.
    arrivals_.emplace_back(out_.size(),
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
    out_.append(buf, static_cast<size_t>(n));
    grew_.notify_all();
  }
  close(fd);
  std::lock_guard<std::mutex> l(lock_);
  ended_ = true;
  grew_.notify_all();
}

bool CamappProcess::WaitFor(const std::string& text, int ms, size_t from) {
  std::unique_lock<std::mutex> l(lock_);
  grew_.wait_for(l, std::chrono::milliseconds(ms), [&] { return out_.find(text, from) != std::string::npos || ended_; });
  // Searched again because the wait also ends on ended_; text that came just before the end still
  // counts.
  return out_.find(text, from) != std::string::npos;
}

bool CamappProcess::WaitEnded(int ms) {
  std::unique_lock<std::mutex> l(lock_);
  return grew_.wait_for(l, std::chrono::milliseconds(ms), [&] { return ended_; });
}

std::string CamappProcess::Output() const {
  std::lock_guard<std::mutex> l(lock_);
  return out_;
}

int CamappProcess::Stop() {
  int status = 0;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  // The console closes when camapp and the board tools it started are gone;
  // a tool that outlives camapp must not hold the test up.
  if (reader_.joinable()) {
    {
      std::unique_lock<std::mutex> l(lock_);
      grew_.wait_for(l, std::chrono::seconds(5), [&] { return ended_; });
    }
    // Matters when the 5 s ran out with the pipe still open: the reader then leaves at its next
    // quiet poll. It is cleared after the join for the next Start.
    stop_ = true;
    reader_.join();
    stop_ = false;
  }
  return status;
}

namespace {

// The last `keep` bytes of text, from a line start, after a note of what was
// left out.
std::string Tail(const std::string& text, size_t keep, size_t* from) {
  *from = 0;
  // With "ab\ncdef\ngh" and keep 5, the search starts at index 5, finds the line end at 7 and
  // returns "gh" with *from 8. Without a line end the cut falls inside the line.
  if (text.size() > keep) {
    *from = text.find('\n', text.size() - keep);
    *from = *from == std::string::npos ? text.size() - keep : *from + 1;
  }
  return text.substr(*from);
}

void WriteFileTail(const std::string& title, const std::string& path, std::ostream& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::ostringstream ss;
  ss << in.rdbuf();
  size_t from = 0;
  const std::string tail = Tail(ss.str(), 64 * 1024, &from);
  out << "-- " << title << " (" << path << (from ? ", its end" : "") << ") --\n" << tail;
  if (!tail.empty() && tail.back() != '\n') out << '\n';
}

}  // namespace

void CamappProcess::Report(std::ostream& out) const {
  // A camapp that ended by itself still shows its pid here, since only Stop sets pid_ back to 0.
  const pid_t pid = pid_;
  out << "---- camapp " << (pid > 0 ? "pid " + std::to_string(pid) : std::string("(ended)")) << ", port offset "
      << offset_ << ", board " << root_ << ", "
      << std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count() << " s after its start ----\n";
  {
    std::lock_guard<std::mutex> l(lock_);
    size_t from = 0;
    const std::string tail = Tail(out_, 256 * 1024, &from);
    out << "-- console" << (from ? " (its end)" : "") << ", each line after the second it arrived --\n";
    size_t chunk = 0;
    // Positions in arrivals_ count from the start of out_, hence from + pos. A line takes the time
    // of the read that holds its first byte: with reads at 0 and 100, a line from 95 to 120 gets
    // the first one's. As pos only grows, chunk never has to go back.
    for (size_t pos = 0; pos < tail.size();) {
      size_t end = tail.find('\n', pos);
      end = end == std::string::npos ? tail.size() : end + 1;
      while (chunk + 1 < arrivals_.size() && arrivals_[chunk + 1].first <= from + pos) ++chunk;
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "[%8.3f] ", chunk < arrivals_.size() ? arrivals_[chunk].second : 0.0);
      out << stamp << tail.substr(pos, end - pos);
      pos = end;
    }
    if (!tail.empty() && tail.back() != '\n') out << '\n';
  }
  WriteFileTail("board events", root_ + "/board/log/board.log", out);
  WriteFileTail("board commands", root_ + "/board/log/cmd.log", out);
  std::string events;
  if (HostRun({"sqlite3", root_ + "/usr/cfg/log.db", "select * from log;"}, &events) == 0)
    out << "-- event log (/usr/cfg/log.db) --\n" << events;
  out << "-- files on the card --\n";
  std::error_code ec;
  int listed = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(root_ + "/mnt/sd", ec);
       !ec && it != std::filesystem::recursive_directory_iterator() && listed < 400; it.increment(ec), ++listed) {
    // Has its own error code, so that a file whose size cannot be read does not end the listing
    // through ec.
    std::error_code sizeEc;
    const auto size = it->is_regular_file(sizeEc) ? it->file_size(sizeEc) : 0;
    out << it->path().string().substr(root_.size()) << " " << size << "\n";
  }
  if (pid > 0) {
    out << "-- camapp's threads --\n";
    WriteThreadStacks(pid, out);
  }
}
