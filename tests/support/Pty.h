#pragma once

// A command run with its standard output and standard error on a pseudo-terminal, as a person
// at a terminal would run it; what the terminal received comes back with its CR LF line ends
// read as LF (the terminal's own output processing adds the CR).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace rvt_test {

struct PtyRun {
  int status = -1;  // the exit status, -1 if it did not exit
  std::string seen;
};

inline PtyRun RunOnPty(const std::string& command) {
  PtyRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  const std::string slave = ptsname(master);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0) _exit(126);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
    close(master);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Read until the last writer is gone (EIO on Linux), then collect the child.
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.seen.append(buffer, static_cast<size_t>(n));
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  close(master);
  int raw = 0;
  if (child > 0 && waitpid(child, &raw, 0) == child && WIFEXITED(raw))
    run.status = WEXITSTATUS(raw);
  std::string lf;
  for (size_t k = 0; k < run.seen.size(); ++k)
    if (!(run.seen[k] == '\r' && k + 1 < run.seen.size() && run.seen[k + 1] == '\n'))
      lf += run.seen[k];
  run.seen = lf;
  return run;
}

}  // namespace rvt_test
