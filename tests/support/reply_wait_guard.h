// The reply wait's rule, as the tests against the in-process emulator check
// it at every sleep: a whole reply (more than 2 bytes queued) is never
// slept on (reply_wait_guard.cpp; the link tests' sleep probe does the
// same).
#pragma once

namespace reply_wait_guard {

inline constexpr const char* kMessage =
    "the reply wait slept with a whole reply queued (more than 2 bytes end the wait)";
// More than 2 bytes are queued now.
bool wholeReplyQueued();

}  // namespace reply_wait_guard
