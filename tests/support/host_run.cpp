/*
 * Spawns a tool with its standard output on a pipe, reads that to the end and then reaps the
 * child.
 */
#include "support/host_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

int HostRun(const std::vector<std::string>& args, std::string* out) {
  if (args.empty()) return -1;
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With this write end open, the read below would never see the end of the output.
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  // Reading comes before waitpid, since a tool facing a full pipe would block and never exit.
  while (rc == 0 && ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (rc != 0) return -1;
  if (out) *out = text;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // This is the raw wait status: exit code 1 comes back as 256.
  return status;
}
