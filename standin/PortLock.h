#pragma once

#include <string>

namespace zel {

// Takes the exclusive lock (flock) that every program of the bench holds on a serial port it
// uses, without waiting. Empty when this process has it; otherwise why not, naming the holder
// where the system's lock table says it: "busy: another program holds it (process 1234,
// zelhost)". The lock goes with the descriptor.
std::string LockPort(int fd);

}  // namespace zel
