// The board's replies: their shapes, when they appear in the receive queue,
// and how reading and purging take them out.
#include "board_fixture.h"

namespace {

// A single step of +1 on axis 0. The reopen test at the end reads that step back as position 1.
const Bytes kOneRecord = moveFrame(0xC1, {{1, 0, 0, 0}});

struct ShapeCase {
  const char* name;
  int shape;
  // In the four-byte shape lead goes in front of the usual DD, status, 00. In the wrong shape lead
  // and second take the places of DD and the status, so 0x41 does not appear there.
  uint8_t lead, second;
  Bytes reply;  // with status 0x41
};

std::ostream& operator<<(std::ostream& os, const ShapeCase& c) { return os << c.name; }

// The plain 3 has to give the same bytes as the normal shape. With DD as the lead the reply is DD
// DD 41 00, so a reader that starts at the first DD finds another DD where the status should be.
const ShapeCase kShapes[] = {
    {"normal", VXEMU_REPLY_NORMAL, 0, 0, {0xDD, 0x41, 0x00}},
    {"three", 3, 0, 0, {0xDD, 0x41, 0x00}},
    {"one", VXEMU_REPLY_1, 0, 0, {0xDD}},
    {"two", VXEMU_REPLY_2, 0, 0, {0xDD, 0x41}},
    {"four", VXEMU_REPLY_4, 0x55, 0, {0x55, 0xDD, 0x41, 0x00}},
    {"four_lead_DD", VXEMU_REPLY_4, 0xDD, 0, {0xDD, 0xDD, 0x41, 0x00}},
    {"fourteen", VXEMU_REPLY_14, 0, 0, {0xDD, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"wrong_first", VXEMU_REPLY_WRONG, 0x05, 0xDD, {0x05, 0xDD, 0x00}},
    {"none", VXEMU_REPLY_NONE, 0, 0, {}},
};

class ReplyShape : public BoardTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ReplyShape, IsQueuedAfterEveryFrame) {
  const ShapeCase& c = GetParam();
  vxemu_set_status(0x41);
  vxemu_set_reply(c.shape, c.lead, c.second);
  FT_HANDLE h = open();
  for (const Bytes& f : {kOneRecord, keepAlive()}) {
    ASSERT_EQ(write(h, f), FT_OK);
    EXPECT_EQ(queued(h), c.reply.size());
    // Asking for 20 bytes, more than the longest shape's 14, would bring out surplus bytes; the
    // count after it shows that nothing is left over for the next frame.
    EXPECT_EQ(read(h, 20), c.reply);
    EXPECT_EQ(queued(h), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReplyShape, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardTest, RawReplyIsSentAsGivenUntilAShapeIsSet) {
  const uint8_t raw[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  vxemu_set_raw_reply(raw, sizeof raw);
  FT_HANDLE h = open();
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  EXPECT_EQ(reply(h), Bytes(raw, raw + sizeof raw));
  // The second frame shows that a raw reply stays in force and is not used up by the first one.
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  EXPECT_EQ(reply(h), Bytes(raw, raw + sizeof raw));

  vxemu_set_reply(VXEMU_REPLY_NORMAL, 0, 0);
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  EXPECT_EQ(reply(h), (Bytes{0xDD, 0x00, 0x00}));

  // A null pointer with length 0 is a raw reply of no bytes: the frame is still accepted, but
  // nothing reaches the queue.
  vxemu_set_raw_reply(nullptr, 0);
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  EXPECT_EQ(queued(h), 0u);
}

TEST_F(BoardTest, UnknownShapeLeavesTheReplyAsItWas) {
  vxemu_set_reply(VXEMU_REPLY_2, 0, 0);
  ::testing::internal::CaptureStderr();
  // 7 is refused with a message on standard error, captured here so that it can be checked. The
  // two-byte shape set before must survive, which the reply below confirms.
  vxemu_set_reply(7, 0, 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("no reply shape 7"), std::string::npos);
  FT_HANDLE h = open();
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  EXPECT_EQ(reply(h), (Bytes{0xDD, 0x00}));
}

// The status byte is taken after the frame's records were played: a frame
// that runs onto the switch is answered with the switch active.
TEST_F(BoardTest, ReplyCarriesTheStatusAfterTheFrame) {
  vxemu_set_home_switch(0, 10, +1, 0);
  FT_HANDLE h = open();
  // X goes 5 + 4 = 9, one short of the switch at 10. The next frame's 0 + 1 reaches 10 and sets
  // bit 0; 0x81 is -1, so the last frame steps back to 9 and clears it.
  ASSERT_EQ(write(h, moveFrame(0xC1, {{5, 0, 0, 0}, {4, 0, 0, 0}})), FT_OK);
  EXPECT_EQ(reply(h), (Bytes{0xDD, 0x00, 0x00}));
  ASSERT_EQ(write(h, moveFrame(0xC1, {{0, 0, 0, 0}, {1, 0, 0, 0}})), FT_OK);
  EXPECT_EQ(reply(h), (Bytes{0xDD, 0x01, 0x00}));
  ASSERT_EQ(write(h, moveFrame(0xC1, {{0x81, 0, 0, 0}})), FT_OK);
  EXPECT_EQ(reply(h), (Bytes{0xDD, 0x00, 0x00}));
}

TEST_F(BoardTest, ReplyAppearsOnlyAfterTheGivenPolls) {
  vxemu_set_reply_after_polls(3);
  FT_HANDLE h = open();
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  EXPECT_EQ(read(h, 3), Bytes{});  // not there yet, and reading does not bring it
  // With a setting of 3, three queue polls answer 0 and the fourth finds the reply. The read above
  // does not count as a poll, or the third of these would already see 3 bytes.
  EXPECT_EQ(queued(h), 0u);
  EXPECT_EQ(queued(h), 0u);
  EXPECT_EQ(queued(h), 0u);
  EXPECT_EQ(queued(h), 3u);
  EXPECT_EQ(read(h, 3), (Bytes{0xDD, 0x00, 0x00}));

  // The count starts again with every frame.
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(queued(h), 0u) << "poll " << i + 1;
  EXPECT_EQ(queued(h), 3u);
}

TEST_F(BoardTest, RepliesInFlightArriveInOrder) {
  vxemu_set_reply_after_polls(1);
  FT_HANDLE h = open();
  vxemu_set_status(0x01);
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  // The status changes while the first reply is still held back. That reply must keep 0x01,
  // because its bytes are fixed when the frame is written, not when they arrive.
  vxemu_set_status(0x02);
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  EXPECT_EQ(queued(h), 0u);
  // One poll has passed for both frames, so both replies arrive together: 2 * 3 = 6 bytes.
  EXPECT_EQ(queued(h), 6u);
  EXPECT_EQ(read(h, 10), (Bytes{0xDD, 0x01, 0x00, 0xDD, 0x02, 0x00}));
}

TEST_F(BoardTest, ReadHandsOutWhatIsQueuedUpToTheCountAsked) {
  vxemu_set_reply(VXEMU_REPLY_14, 0, 0);
  vxemu_set_status(0x10);
  FT_HANDLE h = open();
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  // The 14 bytes leave in pieces: 2 here, 10 next, then the last 2 although 10 are asked for. A
  // read on an empty queue gives no bytes and does not fail.
  EXPECT_EQ(read(h, 2), (Bytes{0xDD, 0x10}));
  EXPECT_EQ(queued(h), 12u);
  EXPECT_EQ(read(h, 10), Bytes(10, 0x00));
  EXPECT_EQ(read(h, 10), Bytes(2, 0x00));
  EXPECT_EQ(read(h, 10), Bytes{});
  EXPECT_EQ(read(h, 0), Bytes{});
}

TEST_F(BoardTest, UnreadRepliesPileUp) {
  FT_HANDLE h = open();
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  ASSERT_EQ(write(h, keepAlive()), FT_OK);
  EXPECT_EQ(queued(h), 6u);
}

TEST_F(BoardTest, PurgeOfTheReceiveSideEmptiesTheQueue) {
  FT_HANDLE h = open();
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  // Purging the transmit side must not touch a waiting reply; the receive flag is what empties the
  // queue, alone or combined.
  EXPECT_EQ(FT_Purge(h, FT_PURGE_TX), FT_OK);
  EXPECT_EQ(queued(h), 3u);
  EXPECT_EQ(FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
  EXPECT_EQ(queued(h), 0u);
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  EXPECT_EQ(FT_Purge(h, FT_PURGE_RX), FT_OK);
  EXPECT_EQ(queued(h), 0u);
}

TEST_F(BoardTest, CloseDropsTheQueueAndReopenStartsEmpty) {
  FT_HANDLE h = open();
  ASSERT_EQ(write(h, kOneRecord), FT_OK);
  ASSERT_EQ(FT_Close(h), FT_OK);
  h = open();
  EXPECT_EQ(queued(h), 0u);
  // Closing the handle drops the unread reply but is no power cycle: the step played before it
  // still counts.
  EXPECT_EQ(vxemu_position(0), 1);  // the board kept its place
}

}  // namespace
