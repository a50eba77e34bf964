#include "PortLock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zel {
namespace {

// The process holding a lock on the file, from /proc/locks: "1: FLOCK ADVISORY WRITE 1234
// 00:05:3 0 EOF" (major and minor of the file system in hex, the inode in decimal).
std::string Holder(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "";
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream in(line);
    std::string number, kind, mode, access, pid, file;
    if (!(in >> number >> kind)) continue;
    if (kind == "->") in >> kind;  // a waiter
    if (!(in >> mode >> access >> pid >> file) || kind != "FLOCK" || file != device) continue;
    std::string name;
    std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
    return "process " + pid + (name.empty() ? "" : ", " + name);
  }
  return "";
}

}  // namespace

std::string LockPort(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return "";
  if (errno != EWOULDBLOCK) return "";  // a port that takes no lock is used unlocked
  const std::string holder = Holder(fd);
  return "busy: another program holds it" + (holder.empty() ? "" : " (" + holder + ")");
}

}  // namespace zel
