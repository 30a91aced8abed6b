// Frame checking and record playing: what the board accepts, what it
// rejects (and how it then falls silent), and what a good frame does.
#include "board_fixture.h"
#include "support/frames.h"

namespace {

// Gives n copies of one record, by default a single step of X, so X ends at the number of records
// played.
std::vector<std::vector<uint8_t>> records(int n, std::vector<uint8_t> r = {1, 0, 0, 0}) {
  return std::vector<std::vector<uint8_t>>(size_t(n), r);
}

// Works on its own copy, so the caller's frame is unchanged. at() throws for an index past the end
// instead of writing there.
Bytes with(Bytes f, size_t at, uint8_t v) {
  f.at(at) = v;
  return f;
}

// The reason is compared as a whole string, so rewording a message in the emulator means changing
// it here too.
struct MalformedCase {
  const char* name;
  Bytes frame;
  const char* reason;
};

std::ostream& operator<<(std::ostream& os, const MalformedCase& c) { return os << c.name; }

// A frame with n records is 5n + 5 bytes long: two in front, five for each record and three at the
// end. One record gives 10 bytes, two give 15 and three give 20. Record k, counted from 0, has its
// marker at 2 + 5k, so index 7 is record 1; with two records the output marker is at index 12.
const MalformedCase kMalformed[] = {
    {"empty", {}, "empty frame"},
    {"unknown_command", with(moveFrame(0xC1, records(1)), 0, 0xC3), "unknown command byte C3"},
    {"zero_command", with(keepAlive(), 0, 0x00), "unknown command byte 00"},
    {"lone_command_byte", {0xC1}, "frame of 1 byte has no record count"},
    {"count_above_length", with(moveFrame(0xC1, records(1)), 1, 2),
     "frame of 10 bytes does not match record count 2 (expected 15)"},
    {"count_below_length", with(moveFrame(0xD1, records(3)), 1, 2),
     "frame of 20 bytes does not match record count 2 (expected 15)"},
    {"truncated_tail", Bytes{0xC1, 0x01, 0xC2, 5, 0, 0, 0, 0xC5, 0x03},
     "frame of 9 bytes does not match record count 1 (expected 10)"},
    {"record_marker_missing", with(moveFrame(0xC1, records(3)), 7, 0xC5), "record 1 marker C5, expected C2"},
    {"output_marker_missing", with(moveFrame(0xC1, records(2)), 12, 0xC2), "output marker C2, expected C5"},
    {"move_count_zero", Bytes{0xC1, 0x00, 0xC5, 0x00, 0x00}, "move frame C1 with record count 0"},
    {"sequence_count_zero", Bytes{0xD1, 0x00, 0xC5, 0x00, 0x00}, "move frame D1 with record count 0"},
    {"25_records", moveFrame(0xC1, records(25)), "record count 25 above 24"},
    {"keepalive_with_count", moveFrame(0xE1, records(1)), "keep-alive with record count 1, expected 0"},
    {"keepalive_long", Bytes{0xE1, 0x00, 0xC5, 0x00, 0x00, 0x00}, "keep-alive of 6 bytes, expected 5"},
    {"keepalive_marker", Bytes{0xE1, 0x00, 0xC2, 0x00, 0x00}, "output marker C2, expected C5"},
};

class Malformed : public BoardTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(Malformed, IsReportedAndTheBoardFallsSilent) {
  const MalformedCase& c = GetParam();
  FT_HANDLE h = open();
  // A good frame first: X at 5 and one record played give later checks something to compare with,
  // and the bad frame becomes number 2.
  ASSERT_EQ(write(h, moveFrame(0xC1, {{5, 0, 0, 0}})), FT_OK);
  // Empties the queue, so that any byte found later would be an answer to the bad frame or to
  // those after it.
  ASSERT_EQ(reply(h), (Bytes{0xDD, 0x00, 0x00}));

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(write(h, c.frame), FT_OK);  // the driver takes any bytes
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(vxemu_malformed(), 1);
  EXPECT_STREQ(vxemu_malformed_reason(), c.reason);
  EXPECT_NE(err.find("MALFORMED frame 2: " + std::string(c.reason)), std::string::npos) << err;
  EXPECT_EQ(queued(h), 0u);
  // The rejected frame still counts as a frame; only its contents are ignored.
  EXPECT_EQ(vxemu_frames(), 2);
  EXPECT_EQ(vxemu_position(0), 5);

  // From now on nothing is played and nothing answered, good frames included.
  EXPECT_EQ(write(h, moveFrame(0xC1, {{7, 0, 0, 0}})), FT_OK);
  EXPECT_EQ(write(h, keepAlive(0x0F, 0x20)), FT_OK);
  // Polled several times, so that a reply that merely came late would be caught as well.
  for (int poll = 0; poll < 5; ++poll) EXPECT_EQ(queued(h), 0u);
  EXPECT_EQ(vxemu_position(0), 5);
  EXPECT_EQ(vxemu_records(), 1);
  // The keep-alive's 0x0F was not taken over: a silent board ignores outputs as well as moves.
  EXPECT_EQ(vxemu_output_byte(), 0x00);
  EXPECT_STREQ(vxemu_malformed_reason(), c.reason);  // the first fault stays
  EXPECT_EQ(vxemu_frames(), 4);
}

// GoogleTest allows only letters, digits and underscores in these names, which is why the cases
// are named that way.
INSTANTIATE_TEST_SUITE_P(Kinds, Malformed, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardTest, FrameLimitsAreAccepted) {
  FT_HANDLE h = open();
  // The smallest and the largest move frame, and a keep-alive with both output bytes set.
  const Bytes frames[] = {moveFrame(0xC1, records(1)), moveFrame(0xD1, records(24)), keepAlive(0x03, 0xC8)};
  for (const Bytes& f : frames) {
    ASSERT_EQ(write(h, f), FT_OK);
    EXPECT_EQ(vxemu_malformed(), 0) << vxemu_malformed_reason();
    EXPECT_EQ(reply(h), (Bytes{0xDD, 0x00, 0x00}));
  }
  // For 24 records: 2 + 24 * 5 + 3 = 125 bytes.
  EXPECT_EQ(frames[1].size(), 125u);
  EXPECT_EQ(vxemu_records(), 25);
  // One step from the first frame and 24 from the second; the keep-alive adds none.
  EXPECT_EQ(vxemu_position(0), 25);
}

TEST_F(BoardTest, RecordsArePlayedWithTheirSigns) {
  FT_HANDLE h = open();
  // X +5 then -1; Y -1 then -127; Z +127 then none; A "-0" (no step) then +1.
  const Bytes f = moveFrame(0xD1, {{0x05, 0x81, 0x7F, 0x80}, {0x81, 0xFF, 0x00, 0x01}}, 0x0E, 0xC8);
  ASSERT_EQ(write(h, f), FT_OK);

  EXPECT_EQ(vxemu_position(0), 4);
  // The sum of -1 and -127, so a position may go beyond what a single record can carry.
  EXPECT_EQ(vxemu_position(1), -128);
  EXPECT_EQ(vxemu_position(2), 127);
  EXPECT_EQ(vxemu_position(3), 1);
  EXPECT_EQ(vxemu_records(), 2);
  // Counts only the records in which the axis really steps: Z's 0x00 and A's 0x80 are left out.
  const int64_t moved[4] = {2, 2, 1, 1};
  // Magnitudes without the sign: Y's largest is 127, from its step of -127.
  const int largest[4] = {5, 127, 127, 1};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(vxemu_records_played(k), moved[k]) << "axis " << k;
    EXPECT_EQ(vxemu_max_steps(k), largest[k]) << "axis " << k;
  }
  EXPECT_EQ(vxemu_output_byte(), 0x0E);
  EXPECT_EQ(vxemu_spindle_byte(), 0xC8);
  EXPECT_EQ(vxemu_last_command(), 0xD1);
  EXPECT_EQ(vxemu_frames_with_command(0xD1), 1);
  EXPECT_EQ(vxemu_frames_with_command(0xC1), 0);

  uint8_t buf[64];
  // An ASSERT, because the next line reads f.size() bytes of buf and they must have been filled
  // in.
  ASSERT_EQ(vxemu_last_frame(buf, sizeof buf), f.size());
  EXPECT_EQ(Bytes(buf, buf + f.size()), f);
  EXPECT_EQ(vxemu_last_frame(buf, 3), f.size());  // length reported even when cut
}

TEST_F(BoardTest, KeepAliveCarriesOutputsAndPlaysNothing) {
  FT_HANDLE h = open();
  ASSERT_EQ(write(h, moveFrame(0xC1, {{3, 0, 0, 0}}, 0x01, 0x10)), FT_OK);
  ASSERT_EQ(write(h, keepAlive(0x0E, 0x00)), FT_OK);
  // The later frame's byte replaces the earlier 0x01; the two are not combined.
  EXPECT_EQ(vxemu_output_byte(), 0x0E);
  EXPECT_EQ(vxemu_spindle_byte(), 0x00);
  EXPECT_EQ(vxemu_last_command(), 0xE1);
  EXPECT_EQ(vxemu_records(), 1);
  EXPECT_EQ(vxemu_position(0), 3);
  EXPECT_EQ(vxemu_frames(), 2);
  EXPECT_EQ(vxemu_frames_with_command(0xE1), 1);
  EXPECT_EQ(queued(h), 6u);  // both answered
}

// Collects what the hooks report. Its address is handed over as their user pointer, so it has to
// outlive every write made while they are set.
struct HookLog {
  std::vector<std::array<int64_t, 4>> positions;
  std::vector<std::array<int, 4>> steps;
  std::vector<uint8_t> commands;
  std::vector<Bytes> frames;
};

TEST_F(BoardTest, HooksSeeEveryFrameAndEveryRecord) {
  HookLog log;
  // The hooks are plain function pointers, so the lambdas capture nothing and reach the log
  // through the user pointer.
  vxemu_set_record_hook(
      [](const int64_t p[4], const int s[4], uint8_t cmd, void* user) {
        auto* l = static_cast<HookLog*>(user);
        l->positions.push_back({p[0], p[1], p[2], p[3]});
        l->steps.push_back({s[0], s[1], s[2], s[3]});
        l->commands.push_back(cmd);
      },
      &log);
  vxemu_set_frame_hook(
      [](const uint8_t* b, size_t n, void* user) { static_cast<HookLog*>(user)->frames.emplace_back(b, b + n); },
      &log);
  // Y starts away from 0 to show that the hook reports absolute positions and not sums of steps.
  vxemu_set_position(1, 100);
  FT_HANDLE h = open();
  const Bytes move = moveFrame(0xC1, {{0x02, 0x83, 0, 0}, {0x02, 0x00, 0, 0x85}});
  // Claims five records but has only two bytes, so it is malformed.
  const Bytes bad = {0xC1, 0x05};
  ASSERT_EQ(write(h, move), FT_OK);
  ASSERT_EQ(write(h, keepAlive()), FT_OK);
  ASSERT_EQ(write(h, bad), FT_OK);

  using P = std::array<int64_t, 4>;
  using S = std::array<int, 4>;
  // Positions are those after each record: Y goes from 100 to 97 with the step of -3 (0x83) and
  // stays there in the second record.
  EXPECT_EQ(log.positions, (std::vector<P>{{2, 97, 0, 0}, {4, 97, 0, -5}}));
  EXPECT_EQ(log.steps, (std::vector<S>{{2, -3, 0, 0}, {2, 0, 0, -5}}));
  EXPECT_EQ(log.commands, (std::vector<uint8_t>{0xC1, 0xC1}));
  // The frame hook also sees the keep-alive and the malformed frame, neither of which reaches the
  // record hook.
  EXPECT_FRAMES_EQ(log.frames, (std::vector<Bytes>{move, keepAlive(), bad}));
}

TEST_F(BoardTest, ResetFromInsideAHookEndsTheFrame) {
  vxemu_set_record_hook([](const int64_t*, const int*, uint8_t, void*) { vxemu_reset(); }, nullptr);
  FT_HANDLE h = open();
  // The write still reports FT_OK and its full length, although the device was closed while it
  // ran.
  ASSERT_EQ(write(h, moveFrame(0xC1, records(3))), FT_OK);
  EXPECT_EQ(vxemu_records(), 0);
  EXPECT_EQ(vxemu_position(0), 0);
  DWORD_ n = 0;
  EXPECT_EQ(FT_GetQueueStatus(h, &n), FT_INVALID_HANDLE);  // power-on closed the device
}

// Random bytes of random lengths, written and read back in every order:
// the board must survive them all.
TEST_F(BoardTest, SurvivesRandomTraffic) {
  // A fixed seed gives the same traffic on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short cycles, so the lowest eight are dropped.
    return seed >> 8;
  };
  FT_HANDLE h = open();
  Bytes buf(300);
  for (int i = 0; i < 3000; ++i) {
    // One malformed frame silences the board until it is reset, so without regular resets nearly
    // all the traffic would meet a silent board. The reset also closes the device, hence the new
    // open.
    if (i % 500 == 0) {
      vxemu_reset();
      h = open();
    }
    const size_t n = next() % buf.size();
    for (size_t k = 0; k < n; ++k) buf[k] = uint8_t(next());
    // About half the longer buffers get a known command and a count from 0 to 25, one above the
    // limit, so that the checks behind the command byte are reached too.
    if (n > 1 && next() % 2) {
      const uint8_t commands[] = {0xC1, 0xD1, 0xE1};
      buf[0] = commands[next() % 3];
      buf[1] = uint8_t(next() % 26);
    }
    DWORD_ io = 0;
    EXPECT_EQ(FT_Write(h, buf.data(), DWORD_(n), &io), FT_OK);
    EXPECT_EQ(io, n);
    EXPECT_EQ(FT_GetQueueStatus(h, &io), FT_OK);
    // Asks for at most 19 bytes, well inside the buffer of 300, and often leaves part of a reply
    // queued for later rounds.
    EXPECT_EQ(FT_Read(h, buf.data(), DWORD_(next() % 20), &io), FT_OK);
  }
}

}  // namespace
