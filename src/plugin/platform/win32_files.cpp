// File replacement for the DLL: MoveFileExA renames over the old file in
// one step on the same volume, and MOVEFILE_WRITE_THROUGH returns only once
// the new file is on the disk. ReplaceFileA would keep more of the old
// file's attributes, but one of its failures leaves neither file under the
// profile's name.
#include <windows.h>

#include "platform/platform.h"

namespace platform {

bool replaceFile(const char* from, const char* to) {
  if (!from || !to) return false;
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace platform
