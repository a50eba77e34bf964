#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "Frame.h"
#include "Responder.h"

// The wire side of the conformance kit: the requests a host's master sends during the session,
// checked against those the expected outcome holds, round by round.
namespace sim {

struct ExpectedRequest {
  uint8_t cid1 = 0;
  uint8_t cid2 = 0;
  std::vector<uint8_t> info;
};

// Expected requests by round, as the power system counts rounds (RoundCounter), and whether the
// host saw the round end (a "round" event): only then does the next one wait for the pacing.
struct ExpectedRound {
  std::vector<ExpectedRequest> requests;
  bool ended = false;
};
using ExpectedRounds = std::vector<ExpectedRound>;

// The "request" events of an event file (zelhost's format, one JSON object a line). Throws
// std::runtime_error naming the line that does not read.
ExpectedRounds ReadExpectedRequests(std::istream& events, const std::string& origin);

// "40 41 INFO FF", "42 46 without INFO".
std::string RequestText(uint8_t cid1, uint8_t cid2, const std::vector<uint8_t>& info);

class WireCheck {
 public:
  // Lower bounds of the master's timing: the pause between a reply and the next request, and
  // the time from the last reply of a round to the first request of the next (the device
  // counts 2 whole seconds on a clock of one-second steps, which can be just over 1 s).
  static constexpr double kPauseMs = 20;
  static constexpr double kRoundGapMs = 1000;

  // `adr` and `ver`: what every request must carry.
  WireCheck(ExpectedRounds expected, uint8_t adr, uint8_t ver);

  // A request as it arrived, `ms` on a monotonic clock, in the round the power system counts;
  // `answered`: a reply goes out for it.
  void Request(const framing::Frame& request, unsigned round, bool answered, double ms);
  // The last byte of the reply to the last request has gone out.
  void Replied(double ms);

  // Every expected request came, and the last one's reply has gone out (or it had none).
  bool Complete() const;
  // The round the session stands in, and the requests it has had there.
  unsigned Round() const { return round_; }
  size_t RequestsInRound() const { return seen_; }
  size_t ExpectedInRound(unsigned round) const;
  unsigned LastRound() const { return static_cast<unsigned>(expected_.size()) - 1; }

  // Lines for the rounds that are over (each once): "round 3: as expected (5 requests)", or
  // each difference. With `final`, the round at hand is taken as over too.
  std::vector<std::string> TakeReport(bool final = false);
  bool AnyDifference() const { return differences_ != 0; }

 private:
  void Differ(const std::string& text);
  void CloseRound();

  ExpectedRounds expected_;
  uint8_t adr_;
  uint8_t ver_;
  unsigned round_ = 0;
  size_t seen_ = 0;                      // requests in the round at hand
  bool started_ = false;                 // a request has come
  bool answered_ = false;                // the last request gets a reply
  bool replyOut_ = false;                // and it has gone out
  double lastReplyMs_ = -1;              // when it did
  double roundLastReplyMs_ = -1;         // the last reply of the round before
  std::vector<std::string> roundLines_;  // differences of the round at hand
  std::vector<std::string> report_;
  unsigned differences_ = 0;
  unsigned reportedUpTo_ = 0;  // rounds reported: 0 .. reportedUpTo_ - 1
};

}  // namespace sim
