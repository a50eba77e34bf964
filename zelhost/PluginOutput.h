#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zel {

// The plugin's standard output, caught: file descriptor 1 becomes a pipe that a thread of its
// own keeps empty (a plugin that prints a lot never blocks), and the session hands on each
// complete line, in order, after every call into the plugin. The program's own output must be
// on another descriptor before this starts.
class PluginOutput {
 public:
  // Throws std::system_error when the pipe cannot be set up.
  explicit PluginOutput(std::function<void(const std::string&)> line);
  // Every line still held, the last one even without its newline; descriptor 1 then writes to
  // /dev/null.
  ~PluginOutput();
  PluginOutput(const PluginOutput&) = delete;
  PluginOutput& operator=(const PluginOutput&) = delete;

  // Flushes the C library's buffer of standard output (printf, and std::cout, which shares it)
  // and hands on the complete lines written so far.
  void Pass();

 private:
  // Moves what the pipe holds into held_; false at its end. With mutex_ held.
  bool ReadAvailable();
  void Hand(bool all);

  std::function<void(const std::string&)> line_;
  int read_ = -1;
  std::mutex mutex_;
  std::string held_;
  std::thread reader_;
};

}  // namespace zel
