/* The board emulator's own API, beside the nine D2XX functions it exports.
 * Tests and the test host call it directly (link against the library, or
 * look the names up in the already-loaded library). All functions use the
 * C calling convention and are safe to call at any time. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define VXEMU_API __declspec(dllexport)
#else
#define VXEMU_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Back to power-on: no faults, inputs idle, counters, positions, log and
 * trace cleared; the device closed and the hooks removed. The files named by
 * VXEMU_TRACE and VXEMU_CAPTURE and the configuration file named by
 * VXEMU_CONFIG, if set, are applied again. */
VXEMU_API void vxemu_reset(void);
/* Applies a configuration file (format in the emulator's README section);
 * returns 0 on success, -1 when the file cannot be read or has a bad line. */
VXEMU_API int vxemu_configure(const char* path);
/* Applies one configuration line, as in the file. 0 on success. */
VXEMU_API int vxemu_configure_line(const char* line);
/* The configuration file applied at power-on: VXEMU_CONFIG's, or the file
 * beside the library; "" when there was none. */
VXEMU_API const char* vxemu_config_source(void);

/* The caller is a test or the test host (nonzero): the emulator then never
 * announces itself. Otherwise, at the first FT_OpenEx of the process, it
 * tells the user once (a message box on Windows) that it answers in place of
 * the USB driver and where its capture goes. Survives vxemu_reset. */
VXEMU_API void vxemu_set_test_host(int isTestHost);

/* ---- fault injection ---- */
/* The nth call (1-based, counted since reset) of the named D2XX function
 * ("FT_OpenEx", "FT_SetTimeouts", "FT_SetUSBParameters", "FT_Purge",
 * "FT_Write", "FT_Read", "FT_SetBitMode", "FT_GetQueueStatus", "FT_Close")
 * returns `status` instead of doing its work. */
VXEMU_API void vxemu_fail_call(const char* function, int nth, uint32_t status);
enum {
  VXEMU_REPLY_NORMAL = 0, /* DD ss 00 */
  VXEMU_REPLY_1 = 1,      /* DD */
  VXEMU_REPLY_2 = 2,      /* DD ss */
  VXEMU_REPLY_4 = 4,      /* lead DD ss 00 */
  VXEMU_REPLY_14 = 14,    /* DD ss and twelve more bytes */
  VXEMU_REPLY_WRONG = 20, /* first byte `lead`, then `second`, 00 */
  VXEMU_REPLY_NONE = 21   /* no reply at all */
};
/* Shape of every reply from now on; `lead` is the leading byte of a 4-byte
 * reply or the wrong first byte, `second` the byte after a wrong first byte. */
VXEMU_API void vxemu_set_reply(int shape, uint8_t lead, uint8_t second);
/* Every reply from now on is exactly these bytes, whatever the status
 * (for replies no shape above gives); vxemu_set_reply ends it. No bytes is
 * the same as VXEMU_REPLY_NONE. */
VXEMU_API void vxemu_set_raw_reply(const uint8_t* bytes, size_t length);
/* Each reply becomes visible in the queue only after this many
 * FT_GetQueueStatus calls since the frame was written (0: at once). */
VXEMU_API void vxemu_set_reply_after_polls(int polls);

/* ---- input model ---- */
/* Raw status bits that no switch model drives (bit 3, bit 7, or any bit the
 * test wants held). */
VXEMU_API void vxemu_set_status(uint8_t raw);
/* Home switch of an axis: active while the axis stands at or beyond
 * `position` in the seek direction `dir` (+1 or -1); `activeLow` gives the
 * electrical level as the host's polarity expects it. */
VXEMU_API void vxemu_set_home_switch(int axis, int32_t position, int dir, int activeLow);
/* A switch that stays active whatever the position (a stuck switch). */
VXEMU_API void vxemu_set_home_stuck(int axis, int stuck);
VXEMU_API void vxemu_clear_home_switch(int axis);
/* The switch placed for an axis: 1 with its trip position, seek direction
 * and polarity, 0 when none is placed. */
VXEMU_API int vxemu_home_switch(int axis, int32_t* position, int* dir, int* activeLow);
/* Probe: active while Z stands at or below `zPosition`. */
VXEMU_API void vxemu_set_probe(int32_t zPosition, int activeLow);
VXEMU_API void vxemu_clear_probe(void);
/* Emergency input asserted or not, with its polarity. */
VXEMU_API void vxemu_set_emergency(int asserted, int activeLow);

/* ---- observation ---- */
VXEMU_API int64_t vxemu_position(int axis);      /* steps played, signed */
VXEMU_API void vxemu_set_position(int axis, int64_t steps);
VXEMU_API int64_t vxemu_records_played(int axis); /* records in which the axis moved */
VXEMU_API int64_t vxemu_records(void);            /* all records played */
VXEMU_API int vxemu_max_steps(int axis);          /* largest |steps| in one record */
VXEMU_API int64_t vxemu_frames(void);             /* frames received */
/* Reply bytes the host's last queue poll saw that it has not read yet. */
VXEMU_API size_t vxemu_queued_bytes(void);
VXEMU_API int64_t vxemu_frames_with_command(uint8_t command);
VXEMU_API uint8_t vxemu_output_byte(void);
VXEMU_API uint8_t vxemu_spindle_byte(void);
VXEMU_API uint8_t vxemu_last_command(void);
VXEMU_API uint8_t vxemu_status_byte(void);        /* what the next reply carries */
/* Nonzero once a malformed frame was seen; the emulator then stops
 * answering. The message of the first fault goes to the trace and here. */
VXEMU_API int vxemu_malformed(void);
VXEMU_API const char* vxemu_malformed_reason(void);
/* Bytes of the most recent frame; returns its length. */
VXEMU_API size_t vxemu_last_frame(uint8_t* out, size_t capacity);
/* Number of calls of a D2XX function since reset. */
VXEMU_API int vxemu_call_count(const char* function);
/* The D2XX calls since reset, one line each, e.g. "FT_SetTimeouts 2 2",
 * "FT_Write 10", "FT_Read 3", "FT_SetBitMode FF 00", "FT_Purge 3",
 * "FT_GetQueueStatus", "FT_Close", "FT_OpenEx 2 Vostrel-Axis USB".
 * A long run keeps only the newest calls, after a first line
 * "... N earlier calls not kept".
 * Copies at most capacity-1 bytes, NUL-terminated; returns the full length. */
VXEMU_API size_t vxemu_call_log(char* out, size_t capacity);
/* Decoded trace: to a file (appended), or none when path is null. */
VXEMU_API void vxemu_set_trace_file(const char* path);
/* Raw capture: every frame and reply as written, for the decoder. */
VXEMU_API void vxemu_set_capture_file(const char* path);

/* Called for every record played, with the axis positions after it, the
 * record's signed steps and the frame's command byte. */
typedef void (*vxemu_record_hook)(const int64_t position[4], const int steps[4], uint8_t command,
                                  void* user);
VXEMU_API void vxemu_set_record_hook(vxemu_record_hook hook, void* user);
/* Called for every frame received, well-formed or not. */
typedef void (*vxemu_frame_hook)(const uint8_t* bytes, size_t length, void* user);
VXEMU_API void vxemu_set_frame_hook(vxemu_frame_hook hook, void* user);

#ifdef __cplusplus
}
#endif
