// The recorder's exported functions: the nine D2XX calls (d2xx_exports.h)
// and the recorder's own API (recorder_api.h). Each call goes to the
// process's one recorder.
#include "recorder.h"
#include "recorder_api.h"

using vxrec::recorder;

namespace {
vxrec::Recorder& d2xxDevice() { return recorder(); }
}  // namespace

#include "d2xx_exports.h"

extern "C" {

void vxrec_set_test_host(int isTestHost) { recorder().setTestHost(isTestHost != 0); }

const char* vxrec_capture_path(void) { return recorder().capturePath().c_str(); }

void vxrec_flush(void) { recorder().flush(); }

}  // extern "C"

#if !defined(_WIN32)
namespace {
// At the process's normal end the writer writes what is left. (On Windows
// the process's other threads are gone by the time a DLL hears of its end;
// the capture is complete there from the plug-in's FT_Close.)
struct StopAtExit {
  ~StopAtExit() { recorder().stop(); }
} stopAtExit;
}  // namespace
#endif
