/*
 * Catches what is written to file descriptor 1 by making it the write end of a non-blocking pipe.
 * A reader thread waits on the pipe and, under the mutex, moves each chunk into held_. Pass and
 * the destructor split held_ into complete lines for the callback, and the destructor also hands
 * on a last line that has no newline.
 */
#include "PluginOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

namespace zel {
namespace {

[[noreturn]] void Throw(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

PluginOutput::PluginOutput(std::function<void(const std::string&)> line) : line_(std::move(line)) {
  // Flushed first, so output buffered before the switch still goes where descriptor 1 pointed
  // until now.
  std::fflush(stdout);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Throw("pipe for the plugin's standard output");
  read_ = ends[0];
  // Non-blocking: the reader thread and Pass() both read, whoever comes first takes it.
  if (fcntl(read_, F_SETFL, O_NONBLOCK) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
    const int saved = errno;
    close(ends[0]);
    close(ends[1]);
    errno = saved;
    Throw("pipe for the plugin's standard output");
  }
  // After dup2, descriptor 1 is the pipe's only writer, so the reader sees end of file once
  // descriptor 1 is repointed.
  close(ends[1]);
  reader_ = std::thread([this] {
    for (;;) {
      pollfd p{read_, POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
      std::lock_guard<std::mutex> lock(mutex_);
      // The thread ends at end of file or on a read error other than EAGAIN.
      if (!ReadAvailable()) return;
    }
  });
}

PluginOutput::~PluginOutput() {
  std::fflush(stdout);
  // The pipe's last writer goes: the reader thread meets its end once everything is read.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  } else {
    // Closing descriptor 1 also drops the pipe's last writer when /dev/null cannot be opened.
    close(STDOUT_FILENO);
  }
  reader_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // The reader has exited, so this drains whatever it had not read yet.
  while (ReadAvailable()) {
  }
  Hand(true);
  close(read_);
}

bool PluginOutput::ReadAvailable() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(read_, buffer, sizeof buffer);
    if (n > 0) {
      held_.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A read of 0 (end of file) and any error other than EAGAIN both give false; EAGAIN only
      // means the pipe is empty for now.
      return n < 0 && errno == EAGAIN;
    }
  }
}

void PluginOutput::Pass() {
  std::fflush(stdout);
  std::lock_guard<std::mutex> lock(mutex_);
  ReadAvailable();
  Hand(false);
}

void PluginOutput::Hand(bool all) {
  size_t from = 0;
  // Each line is handed on without its newline; the text after the last newline stays in held_ for
  // the next call.
  for (size_t end; (end = held_.find('\n', from)) != std::string::npos; from = end + 1)
    line_(held_.substr(from, end - from));
  held_.erase(0, from);
  if (all && !held_.empty()) {
    line_(held_);
    held_.clear();
  }
}

}  // namespace zel
