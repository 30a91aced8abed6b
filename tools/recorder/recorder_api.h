/* The recorder's own functions, beside the nine D2XX functions it exports.
 * C calling convention; safe to call at any time. */
#pragma once

#if defined(_WIN32)
#define VXREC_API __declspec(dllexport)
#else
#define VXREC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The caller is a test or the test host (nonzero): the recorder then shows
 * no message box at its start, and says what it has to say (a capture it
 * cannot write) on standard error. */
VXREC_API void vxrec_set_test_host(int isTestHost);
/* The capture file of this process ("" before the first D2XX call). */
VXREC_API const char* vxrec_capture_path(void);
/* Waits (up to 2 s) until every call so far is in the file. */
VXREC_API void vxrec_flush(void);

#ifdef __cplusplus
}
#endif
