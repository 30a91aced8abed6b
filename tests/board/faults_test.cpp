// Injected failures of single D2XX calls, and the driver's own refusals:
// unknown devices, foreign or closed handles, missing out-parameters.
#include <functional>

#include "board_fixture.h"

namespace {

// One step of X, so a frame that was played shows as a change of 1 in X's position.
const Bytes kOneRecord = moveFrame(0xC1, {{1, 0, 0, 0}});

struct CallCase {
  // Passed to the emulator to choose the call that fails, and also used as the test's name.
  const char* function;
  // One call of the function on an open board; returns its status.
  std::function<FT_STATUS(FT_HANDLE&)> call;
};

// Lets GoogleTest print the function's name for a parameter instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const CallCase& c) { return os << c.function; }

// The board opens only once at a time, so the old handle is closed first. After a failed open, h
// still holds the closed handle; the next close is then refused, and its status is ignored on
// purpose.
FT_STATUS openAgain(FT_HANDLE& h) {
  FT_Close(h);
  return FT_OpenEx(const_cast<char*>(kBoardDescription), FT_OPEN_BY_DESCRIPTION, &h);
}
// Reopens only after a successful close. When the close fails the device is still open and h stays
// valid, so the next round can close it again.
FT_STATUS closeAndReopen(FT_HANDLE& h) {
  const FT_STATUS st = FT_Close(h);
  if (st == FT_OK) FT_OpenEx(const_cast<char*>(kBoardDescription), FT_OPEN_BY_DESCRIPTION, &h);
  return st;
}

// Each call is valid on an open board and returns FT_OK by itself, so another status can only come
// from the injected failure. FT_Read qualifies too: an empty queue gives FT_OK with no bytes.
const CallCase kCalls[] = {
    {"FT_OpenEx", openAgain},
    {"FT_SetTimeouts", [](FT_HANDLE& h) { return FT_SetTimeouts(h, 2, 2); }},
    {"FT_SetUSBParameters", [](FT_HANDLE& h) { return FT_SetUSBParameters(h, 256, 0); }},
    {"FT_Purge", [](FT_HANDLE& h) { return FT_Purge(h, 3); }},
    {"FT_Write",
     [](FT_HANDLE& h) {
       // FT_Write takes a non-const buffer, so the shared constant is copied.
       Bytes f = kOneRecord;
       DWORD_ w = 0;
       return FT_Write(h, f.data(), DWORD_(f.size()), &w);
     }},
    {"FT_Read",
     [](FT_HANDLE& h) {
       uint8_t b[10];
       DWORD_ n = 0;
       return FT_Read(h, b, 10, &n);
     }},
    {"FT_SetBitMode", [](FT_HANDLE& h) { return FT_SetBitMode(h, 0xFF, 0x00); }},
    {"FT_GetQueueStatus",
     [](FT_HANDLE& h) {
       DWORD_ n = 0;
       return FT_GetQueueStatus(h, &n);
     }},
    {"FT_Close", closeAndReopen},
};

class InjectedFailure : public BoardTest, public ::testing::WithParamInterface<CallCase> {};

// Two failures wait on the same function at once, and each must hit its own call and leave the
// calls between them alone.
TEST_P(InjectedFailure, HitsExactlyTheNthCall) {
  const CallCase& c = GetParam();
  vxemu_fail_call(c.function, 2, FT_IO_ERROR);
  vxemu_fail_call(c.function, 4, FT_OTHER_ERROR);
  FT_HANDLE h = nullptr;
  ASSERT_EQ(FT_OpenEx(const_cast<char*>(kBoardDescription), FT_OPEN_BY_DESCRIPTION, &h), FT_OK);
  // Taken after the open above, which has already counted as one call for FT_OpenEx.
  const int before = vxemu_call_count(c.function);
  std::vector<FT_STATUS> got;
  for (int i = 0; i < 5; ++i) got.push_back(c.call(h));
  std::vector<FT_STATUS> want{FT_OK, FT_IO_ERROR, FT_OK, FT_OTHER_ERROR, FT_OK};
  // The loop's calls are then numbers 2 to 6, so failures 2 and 4 land on its first and third
  // rounds.
  if (std::string(c.function) == "FT_OpenEx") {
    // The first open was call 1.
    want = {FT_IO_ERROR, FT_OK, FT_OTHER_ERROR, FT_OK, FT_OK};
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(vxemu_call_count(c.function), before + 5);  // failed calls count too
}

// Test names are made from the function names and must be unique, so a function can have just one
// row in kCalls.
INSTANTIATE_TEST_SUITE_P(EachFunction, InjectedFailure, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.function); });

TEST_F(BoardTest, FailedWriteDeliversNothing) {
  vxemu_fail_call("FT_Write", 1, FT_IO_ERROR);
  FT_HANDLE h = open();
  // A value no write here would produce: finding it unchanged shows that a failed call leaves the
  // out-parameter alone.
  DWORD_ written = 77;
  Bytes f = kOneRecord;
  EXPECT_EQ(FT_Write(h, f.data(), DWORD_(f.size()), &written), FT_IO_ERROR);
  EXPECT_EQ(written, 77u);
  EXPECT_EQ(vxemu_frames(), 0);
  EXPECT_EQ(vxemu_position(0), 0);
  EXPECT_EQ(queued(h), 0u);
  // The failure was for call 1 only, so the same frame now arrives and moves X by one step.
  EXPECT_EQ(write(h, f), FT_OK);
  EXPECT_EQ(vxemu_position(0), 1);
}

TEST_F(BoardTest, FailedReadLeavesTheBytesQueued) {
  vxemu_fail_call("FT_Read", 1, FT_IO_ERROR);
  FT_HANDLE h = open();
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  // Filled with a marker, to show that the failed read writes neither the buffer nor the count.
  uint8_t b[3] = {0x11, 0x11, 0x11};
  DWORD_ n = 99;
  EXPECT_EQ(FT_Read(h, b, 3, &n), FT_IO_ERROR);
  EXPECT_EQ(n, 99u);
  EXPECT_EQ(b[0], 0x11);
  EXPECT_EQ(read(h, 3), (Bytes{0xDD, 0x00, 0x00}));
}

TEST_F(BoardTest, FailedPollDoesNotCountTowardsALateReply) {
  vxemu_set_reply_after_polls(1);
  vxemu_fail_call("FT_GetQueueStatus", 1, FT_IO_ERROR);
  FT_HANDLE h = open();
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  DWORD_ n = 55;
  EXPECT_EQ(FT_GetQueueStatus(h, &n), FT_IO_ERROR);
  EXPECT_EQ(n, 55u);
  // The first poll that counts. Had the failed one counted, the reply would already be here.
  EXPECT_EQ(queued(h), 0u);
  EXPECT_EQ(queued(h), 3u);
}

TEST_F(BoardTest, FailedPurgeAndCloseKeepTheirState) {
  vxemu_fail_call("FT_Purge", 1, FT_IO_ERROR);
  vxemu_fail_call("FT_Close", 1, FT_IO_ERROR);
  FT_HANDLE h = open();
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  EXPECT_EQ(FT_Purge(h, 3), FT_IO_ERROR);
  EXPECT_EQ(queued(h), 3u);
  EXPECT_EQ(FT_Close(h), FT_IO_ERROR);
  // The poll works only on an open device, and the reply is still queued after both failures.
  EXPECT_EQ(queued(h), 3u);  // still open
  EXPECT_EQ(FT_Close(h), FT_OK);
}

TEST_F(BoardTest, FailedOpenGivesNoHandle) {
  vxemu_fail_call("FT_OpenEx", 1, FT_DEVICE_NOT_FOUND);
  // A made-up handle rather than null, so that a failed open writing anything to it would be
  // noticed.
  FT_HANDLE h = reinterpret_cast<FT_HANDLE>(0x1234);
  EXPECT_EQ(FT_OpenEx(const_cast<char*>(kBoardDescription), FT_OPEN_BY_DESCRIPTION, &h), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(h, reinterpret_cast<FT_HANDLE>(0x1234));
  EXPECT_EQ(FT_SetTimeouts(h, 2, 2), FT_INVALID_HANDLE);
}

TEST_F(BoardTest, ResetClearsInjectedFailures) {
  vxemu_fail_call("FT_OpenEx", 1, FT_IO_ERROR);
  vxemu_reset();
  // The checks are inside open(): it expects FT_OK and a handle that is not null.
  open();
}

TEST_F(BoardTest, OnlyTheBoardByItsDescriptionOpens) {
  struct Case {
    const void* arg;
    DWORD_ flags;
  };
  // The description must match exactly, with no shortening, trailing space or change of case, and
  // only under the description flag.
  const Case cases[] = {
      {kBoardDescription, FT_OPEN_BY_SERIAL_NUMBER},
      {kBoardDescription, FT_OPEN_BY_LOCATION},
      {kBoardDescription, 0},
      {"Vostrel-Axis", FT_OPEN_BY_DESCRIPTION},
      {"Vostrel-Axis USB ", FT_OPEN_BY_DESCRIPTION},
      {"vostrel-axis usb", FT_OPEN_BY_DESCRIPTION},
      {nullptr, FT_OPEN_BY_DESCRIPTION},
  };
  for (const Case& c : cases) {
    FT_HANDLE h = nullptr;
    EXPECT_EQ(FT_OpenEx(const_cast<void*>(c.arg), c.flags, &h), FT_DEVICE_NOT_FOUND)
        << "flags " << c.flags;
    EXPECT_EQ(h, nullptr);
  }
  // Even with the right name, a null handle pointer is a bad parameter and not a missing device.
  EXPECT_EQ(FT_OpenEx(const_cast<char*>(kBoardDescription), FT_OPEN_BY_DESCRIPTION, nullptr),
            FT_INVALID_PARAMETER);
}

TEST_F(BoardTest, TheBoardOpensOnceAtATime) {
  FT_HANDLE first = open();
  FT_HANDLE second = nullptr;
  // An open board gives a status different from the one for an unknown board, so a caller can tell
  // the two apart.
  EXPECT_EQ(FT_OpenEx(const_cast<char*>(kBoardDescription), FT_OPEN_BY_DESCRIPTION, &second),
            FT_DEVICE_NOT_OPENED);
  ASSERT_EQ(FT_Close(first), FT_OK);
  second = open();
  EXPECT_NE(second, first);  // a stale handle cannot reach the new open
  EXPECT_EQ(FT_SetTimeouts(first, 2, 2), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_SetTimeouts(second, 2, 2), FT_OK);
}

TEST_F(BoardTest, ForeignOrClosedHandlesAreRefused) {
  FT_HANDLE h = open();
  int local = 0;
  // Neither value came from FT_OpenEx. The board stays open through the loop, so the refusals are
  // due to the handle and not to a closed device.
  for (FT_HANDLE bad : {static_cast<FT_HANDLE>(nullptr), static_cast<FT_HANDLE>(&local)}) {
    Bytes f = kOneRecord;
    uint8_t b[4];
    DWORD_ n = 0;
    EXPECT_EQ(FT_SetTimeouts(bad, 2, 2), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetUSBParameters(bad, 256, 0), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Purge(bad, 3), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Write(bad, f.data(), DWORD_(f.size()), &n), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Read(bad, b, 4, &n), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetBitMode(bad, 0xFF, 0), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_GetQueueStatus(bad, &n), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Close(bad), FT_INVALID_HANDLE);
  }
  // The refused writes were not counted as frames either.
  EXPECT_EQ(vxemu_frames(), 0);
  ASSERT_EQ(FT_Close(h), FT_OK);
  DWORD_ n = 0;
  // The same value was a good handle until the close.
  EXPECT_EQ(FT_GetQueueStatus(h, &n), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_Close(h), FT_INVALID_HANDLE);
}

TEST_F(BoardTest, MissingOutParametersAreRefused) {
  FT_HANDLE h = open();
  Bytes f = kOneRecord;
  DWORD_ n = 0;
  EXPECT_EQ(FT_Write(h, f.data(), DWORD_(f.size()), nullptr), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_Write(h, nullptr, 10, &n), FT_INVALID_PARAMETER);
  // Neither refused write reached the board, although the first had a complete frame in its
  // buffer.
  EXPECT_EQ(vxemu_frames(), 0);
  EXPECT_EQ(FT_Read(h, f.data(), 3, nullptr), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_Read(h, nullptr, 3, &n), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_GetQueueStatus(h, nullptr), FT_INVALID_PARAMETER);
}

}  // namespace
