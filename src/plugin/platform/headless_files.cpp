// File replacement for the Linux build: rename(2) swaps the directory entry
// in one step. The new file first gets the old one's permission bits and is
// flushed to the disk, so neither a crash nor the swap loses the profile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"

namespace platform {

bool replaceFile(const char* from, const char* to) {
  if (!from || !to) return false;
  struct stat old {};
  if (stat(to, &old) == 0 && S_ISREG(old.st_mode)) chmod(from, old.st_mode & 07777);
  const int fd = open(from, O_RDONLY);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced && std::rename(from, to) == 0;
}

}  // namespace platform
