// The stand-in host on the serial line: requests as framed, replies as the host takes or drops
// them, the missing-reply path and the communication state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Frame.h"
#include "HostTest.h"
#include "Line.h"
#include "Link.h"

namespace {

using zel::Drop;

// Keeps what the host writes to the line.
struct CaptureLink : ZelLink {
  // Opening always succeeds and the link always reports open, so no request is refused before it
  // reaches Write; Write appends the raw bytes so a test can compare a whole framed request, its
  // final CR included.
  bool Open() override { return true; }
  void Close() override {}
  bool IsOpen() const override { return true; }
  void Write(const unsigned char* data, unsigned int len) override {
    written.append(reinterpret_cast<const char*>(data), len);
  }
  // Every byte the host wrote since a test last cleared it, in the order written.
  std::string written;
};

// A device that keeps every reply handed to it.
struct Recorded {
  unsigned char cid1;
  unsigned char rtn;
  unsigned length;  // the length field, low byte first
  // The decoded INFO bytes: half the length field, since the field counts hex characters, two for
  // each byte.
  std::vector<unsigned char> info;
};
struct Device : rvt_test::PlainDevice {
  int process_payload() override {
    // The length field arrives low byte first, so bytes 0x90 and 0x01 give 0x90 | 0x100 = 400.
    const unsigned length = reply_->length[0] | reply_->length[1] << 8;
    // The reply record is copied here because it belongs to the device and is reused by later
    // replies.
    replies.push_back({reply_->cid1, reply_->rtn, length,
                       std::vector<unsigned char>(reply_->info, reply_->info + length / 2)});
    const unsigned char image = 0;
    SendSP(5107, &image, 1, false);
    return 0;  // taken: each reply is a round of its own, published
  }
  // In arrival order; tests clear it between cases so that each check sees only its own replies.
  std::vector<Recorded> replies;
};

// Builds the expected bytes with the same encoder the host uses; the reply's RTN goes in the cid2
// slot, and ver defaults to 0x20 unless a case needs another.
std::string Frame(uint8_t adr, uint8_t cid1, uint8_t rtn, std::vector<uint8_t> info,
                  uint8_t ver = 0x20) {
  framing::Frame f;
  f.ver = ver;
  f.adr = adr;
  f.cid1 = cid1;
  f.cid2 = rtn;
  f.info = std::move(info);
  return framing::Encode(f);
}

// Each test runs on a virtual clock and begins with a fresh device and line from Fresh.
class LineTest : public rvt_test::VirtualClockTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first because Fresh starts the device on its bench.
    VirtualClockTest::SetUp();
    Fresh();
  }

  // A new device on a new line, and an empty journal.
  void Fresh() {
    link = std::make_shared<CaptureLink>();
    device = std::make_shared<Device>();
    // The link is attached before Start, so every request the device writes lands in this
    // CaptureLink.
    device->AttachLink(link);
    Json::Value settings;
    settings["address"] = 1;
    bench.Start(*device, 7, settings);
    // Clearing after Start keeps whatever Start recorded out of the Logs, Resets and Request
    // journal checks.
    bench.controller->ClearJournal();
    trace.clear();
    // Installs the hook on this device's line; tests read the newest entry through trace.back().
    zel::Line(*device).trace = [this](const std::string& t) { trace.push_back(t); };
  }

  void Request(uint8_t cid1 = 0x40, uint8_t cid2 = 0x41) {
    const unsigned char ff = 0xFF;
    // Sends one 0xFF INFO byte; the default 0x40 0x41 is why the drop logs below read "reply to 40
    // 41".
    device->write_pmbus_cmd(cid1, cid2, &ff, 1);
  }
  void Feed(const std::string& bytes) {
    // Copied because process takes a pointer to mutable bytes and the argument is const.
    std::string copy = bytes;
    device->process(reinterpret_cast<unsigned char*>(&copy[0]),
                    static_cast<unsigned int>(copy.size()));
  }
  // The counters belong to the device's line, so each Fresh starts them from zero.
  const zel::LineCounters& Counters() { return zel::Line(*device).counters; }
  size_t Resets() { return bench.controller->Journal(zel::Event::Kind::Reset).size(); }

  std::shared_ptr<CaptureLink> link;
  std::shared_ptr<Device> device;
  std::vector<std::string> trace;
};

TEST_F(LineTest, RequestsAreFramedWithTheDevicesVersionAndAddress) {
  const unsigned char one = 0x01;
  // The first request goes out with the version and address the device has before any change.
  device->write_pmbus_cmd(0x46, 0x42, &one, 1);
  EXPECT_EQ(link->written, "~20014642E00201FD35\r");

  link->written.clear();
  // Changing these fields directly must change the next frame, which is compared against Frame
  // built with the same values.
  device->protocolVersion_ = 0x21;
  device->address_ = 0x05;
  device->write_pmbus_cmd(0x42, 0x46);
  EXPECT_EQ(link->written, Frame(0x05, 0x42, 0x46, {}, 0x21));
  // The trace line shows the frame after ">> " without its trailing CR.
  EXPECT_EQ(trace.back(), ">> " + link->written.substr(0, link->written.size() - 1));
  // Both requests count, and each leaves a Request event that carries its CID1 and CID2.
  EXPECT_EQ(Counters().requests, 2u);
  const auto requests = bench.controller->Journal(zel::Event::Kind::Request);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].cid1, 0x42);
  EXPECT_EQ(requests[1].cid2, 0x46);
}

TEST_F(LineTest, AGoodReplyIsDecodedIntoTheReplyRecord) {
  std::vector<uint8_t> info;
  // k * 3 is cut to 8 bits, so k = 100 gives 300 - 256 = 44.
  for (int k = 0; k < 200; ++k) info.push_back(static_cast<uint8_t>(k * 3));
  const std::string good = Frame(0x01, 0x40, 0x00, info);

  struct Case {
    const char* what;
    std::vector<std::string> chunks;
  } cases[] = {
      {"one chunk", {good}},
      {"junk and a broken start first", {"\x01\x7Fjunk~2001", good}},
      {"split in three", {good.substr(0, 5), good.substr(5, 300), good.substr(305)}},
  };
  // A request comes first in every case, since a frame with none waiting is only counted, as the
  // unsolicited test shows.
  for (const Case& c : cases) {
    device->replies.clear();
    Request();
    for (const std::string& chunk : c.chunks) Feed(chunk);
    // Exactly one reply per case shows that the junk and the broken start were discarded and the
    // good frame was taken whole, however it was split.
    ASSERT_EQ(device->replies.size(), 1u) << c.what;
    EXPECT_EQ(device->replies[0].cid1, 0x40) << c.what;
    EXPECT_EQ(device->replies[0].rtn, 0x00) << c.what;
    EXPECT_EQ(device->replies[0].length, 400u) << c.what;  // twice the INFO bytes
    EXPECT_EQ(device->replies[0].info, info) << c.what;
  }
  // Byte by byte, with a different command group: handed on for the device to judge.
  device->replies.clear();
  Request();
  // Every byte is fed on its own, so the parser must keep its state between calls.
  for (char b : Frame(0x01, 0x42, 0x00, {0xAB})) Feed(std::string(1, b));
  ASSERT_EQ(device->replies.size(), 1u);
  EXPECT_EQ(device->replies[0].cid1, 0x42);
  // Blank fill, as a power system sent it (public capture): each pair of blanks reaches the
  // device as 20, a float of them as the not-available marker.
  device->replies.clear();
  Request();
  Feed(
      "~20014000A0600002B91EC343FCA3C34318DCC243E2E6474200DB42853FDB42053F79AEB13E        "
      "00CB96D142                EA9D\r");
  ASSERT_EQ(device->replies.size(), 1u);
  // A length of 96 gives 48 INFO bytes; bytes 30 to 35 span the end of the hex run and the blank
  // fill.
  EXPECT_EQ(device->replies[0].length, 96u);
  EXPECT_EQ(std::vector<unsigned char>(device->replies[0].info.begin() + 30,
                                       device->replies[0].info.begin() + 36),
            (std::vector<unsigned char>{0x3E, 0x20, 0x20, 0x20, 0x20, 0x00}));
  // Blank pairs inside INFO are accepted, so nothing counts as a failure and nothing is logged.
  EXPECT_EQ(Counters().Failures(), 0u);
  EXPECT_TRUE(Logs().empty());
}

TEST_F(LineTest, TheLargestReplyReachesTheDeviceWhole) {
  // kMaxInfo bytes, so the length field reaches 2 * kMaxInfo = 4094.
  std::vector<uint8_t> info(framing::kMaxInfo);
  for (size_t k = 0; k < info.size(); ++k) info[k] = static_cast<uint8_t>(k * 5);
  Request();
  Feed(Frame(0x01, 0x40, 0x00, info));
  ASSERT_EQ(device->replies.size(), 1u);
  EXPECT_EQ(device->replies[0].length, 4094u);
  EXPECT_EQ(device->replies[0].info, info);
  EXPECT_EQ(Counters().Failures(), 0u);
}

TEST_F(LineTest, DroppedRepliesGoToTheErrorPath) {
  const std::string good = Frame(0x01, 0x40, 0x00, {0x01});
  std::string badSum = good;
  // Flips the last character before the CR between '0' and '1', so the checksum always stops
  // matching.
  badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
  std::string lower = good;
  // Lowercases every hex letter; the cast to unsigned char keeps std::tolower's argument in range.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  struct Case {
    const char* what;
    std::string bytes;
    Drop drop;
    std::string log;
    std::string trace;
  } cases[] = {
      {"another address", Frame(0x05, 0x40, 0x00, {0x01}), Drop::WrongAddress,
       "zelhost: reply to 40 41 dropped: ADR 05 does not echo 01", "dropped: ADR 05"},
      {"non-zero RTN", Frame(0x01, 0x40, 0x04, {}), Drop::ErrorReturn,
       "zelhost: reply to 40 41 dropped: RTN 04", "dropped: RTN 04"},
      {"bad CHKSUM", badSum, Drop::BadChecksum, "zelhost: reply to 40 41 dropped: bad CHKSUM",
       "dropped: bad CHKSUM"},
      {"lowercase hex", lower, Drop::BadCharacter, "zelhost: reply to 40 41 dropped: bad character",
       "dropped: bad character"},
      {"cut short", "~2001400000\r", Drop::TooShort,
       "zelhost: reply to 40 41 dropped: frame too short", "dropped: frame too short"},
      {"LENID longer than INFO", "~20014000C00401FD35\r", Drop::LengthMismatch,
       "zelhost: reply to 40 41 dropped: LENID does not match INFO", "dropped: LENID"},
      {"blank in ADR", "~20 1" + good.substr(5), Drop::BlankOutsideInfo,
       "zelhost: reply to 40 41 dropped: blank outside INFO", "dropped: blank outside INFO"},
      {"single blank in INFO", good.substr(0, 14) + " " + good.substr(15), Drop::SingleBlank,
       "zelhost: reply to 40 41 dropped: single blank in INFO", "dropped: single blank in INFO"},
  };
  // Each case expects no reply reaching the device, one count under its Drop kind, one reset,
  // exactly one log line and a trace naming the cause.
  for (const Case& c : cases) {
    Fresh();  // the log shows the first failures of a line
    Request();
    Feed(c.bytes);
    EXPECT_TRUE(device->replies.empty()) << c.what;
    // The counters are indexed by Drop kind.
    EXPECT_EQ(Counters()[c.drop], 1u) << c.what;
    EXPECT_EQ(device->outstanding_, 0) << c.what;  // process_error reset the device
    EXPECT_EQ(Resets(), 1u) << c.what;
    EXPECT_EQ(Logs(), std::vector<std::string>{c.log}) << c.what;
    EXPECT_NE(trace.back().find(c.trace), std::string::npos) << c.what << ": " << trace.back();
  }
}

// A stalled step is restarted at 0, while step 5 and step 0 keep their value, as the cases list.
TEST_F(LineTest, AMissingReplyRestartsAStalledParameterStep) {
  struct Case {
    uint32_t step;
    uint32_t after;
  } cases[] = {{3, 0}, {9, 0}, {5, 5}, {0, 0}};
  for (const Case& c : cases) {
    device->step_ = c.step;
    Request(0x42, 0x46);
    // With a request waiting, a missing reply counts as NoReply and clears outstanding_.
    zel::ReplyMissing(*device);
    EXPECT_EQ(device->step_, c.after) << "step " << c.step;
    EXPECT_EQ(device->outstanding_, 0) << "step " << c.step;
  }
  // One NoReply per case, four cases.
  EXPECT_EQ(Counters()[Drop::NoReply], 4u);
  EXPECT_EQ(trace.back(), "<< no reply to 42 46");

  // Nothing waits: nothing happens.
  zel::ReplyMissing(*device);
  EXPECT_EQ(Counters()[Drop::NoReply], 4u);
}

TEST_F(LineTest, AGapInsideAFrameDropsIt) {
  const std::string good = Frame(0x01, 0x40, 0x00, {0x01, 0x02});
  Request();
  // The first nine characters start a frame without ending it.
  Feed(good.substr(0, 9));
  // A gap in the middle of a frame drops it and clears outstanding_.
  zel::FrameGap(*device);
  EXPECT_EQ(Counters()[Drop::Gap], 1u);
  EXPECT_EQ(device->outstanding_, 0);
  // The rest of that frame, late, starts nothing; the next request's reply is taken whole.
  Feed(good.substr(9));
  Request();
  Feed(good);
  EXPECT_EQ(device->replies.size(), 1u);
  zel::FrameGap(*device);  // no frame started: nothing to drop
  EXPECT_EQ(Counters()[Drop::Gap], 1u);
}

TEST_F(LineTest, AFrameWithoutARequestIsCountedOnly) {
  // No request is waiting, so the frame counts as Unsolicited only: it is not a failure and causes
  // no reset.
  Feed(Frame(0x01, 0x40, 0x00, {}));
  EXPECT_TRUE(device->replies.empty());
  EXPECT_EQ(Counters()[Drop::Unsolicited], 1u);
  EXPECT_EQ(Counters().Failures(), 0u);
  EXPECT_EQ(Resets(), 0u);
}

TEST_F(LineTest, CommunicationLostAndRestoredAreLoggedOncePerChange) {
  // Six missing replies in a row: the expected logs show a no-reply line for each of the first
  // three, then the lost state once.
  for (int k = 0; k < 6; ++k) {
    Request();
    zel::ReplyMissing(*device);
  }
  // Two good replies log restored only once; the missing reply after them logs a no-reply line
  // again.
  Request();
  Feed(Frame(0x01, 0x40, 0x00, {}));
  Request();
  Feed(Frame(0x01, 0x40, 0x00, {}));
  Request();
  zel::ReplyMissing(*device);
  const std::string none = "zelhost: no reply to 40 41";
  EXPECT_EQ(Logs(), (std::vector<std::string>{none, none, none, "zelhost: communication lost",
                                              "zelhost: communication restored", none}));
  // 6 + 1 missing replies.
  EXPECT_EQ(Counters()[Drop::NoReply], 7u);
  EXPECT_EQ(Counters().replies, 2u);
}

TEST(LineTime, TenBitsAByte) {
  // 20 bytes at 10 bits each are 200 bits; at 9600 baud that is 20.8 ms, given as 21. 960 bytes
  // take exactly 1000 ms, and a baud of 0 gives 0.
  EXPECT_EQ(zel::LineTimeMs(20, 9600), 21u);  // 200 bits
  EXPECT_EQ(zel::LineTimeMs(960, 9600), 1000u);
  EXPECT_EQ(zel::LineTimeMs(20, 0), 0u);
}

}  // namespace
