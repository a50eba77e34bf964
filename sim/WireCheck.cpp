/*
 * Reads the requests a host expects from its event file, grouped into rounds, and then checks each
 * request a master sends against them while the session runs. Calls come as Request for each
 * request, then Replied once its reply has gone out. Request moves the round state on, checks ADR,
 * VER, order and INFO, and measures pauses from the time Replied last recorded. When a round is
 * over, CloseRound moves its differences, or a single "as expected" line, into report_, and
 * TakeReport hands those lines out once and empties it.
 */
#include "WireCheck.h"

#include <json/reader.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "Encoder.h"

namespace sim {
namespace {

// Two upper-case digits: 0x4A gives "4A". The buffer holds both digits and the terminator.
std::string Hex(uint8_t b) {
  char s[4];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}

// Reads pairs of digits in turn: "4A0F" gives {0x4A, 0x0F}, and an empty string gives no bytes. A
// pair that sscanf cannot read as hex throws, naming `where`.
std::vector<uint8_t> FromHex(const std::string& hex, const std::string& where) {
  std::vector<uint8_t> out;
  if (hex.size() % 2 != 0) throw std::runtime_error(where + ": odd number of hex digits");
  for (size_t k = 0; k < hex.size(); k += 2) {
    unsigned v = 0;
    if (std::sscanf(hex.c_str() + k, "%2X", &v) != 1)
      throw std::runtime_error(where + ": not hex: " + hex);
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

// Truncates toward zero: 19.9 gives "19 ms".
std::string Ms(double ms) {
  return std::to_string(static_cast<long>(ms)) + " ms";
}

}  // namespace

std::string RequestText(uint8_t cid1, uint8_t cid2, const std::vector<uint8_t>& info) {
  std::string out = Hex(cid1) + " " + Hex(cid2);
  if (info.empty()) return out + " without INFO";
  out += " INFO ";
  // The INFO bytes are joined without spaces: {0x01, 0x02} gives "INFO 0102".
  for (uint8_t b : info) out += Hex(b);
  return out;
}

ExpectedRounds ReadExpectedRequests(std::istream& events, const std::string& origin) {
  // Round 0 exists from the start, so requests counted into the model query before the first round
  // have a place.
  ExpectedRounds rounds(1);
  RoundCounter counter;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  unsigned lineNo = 0;
  for (std::string line; std::getline(events, line);) {
    ++lineNo;
    // Empty lines still count, so line numbers match the file. Events other than "request" and
    // "round" are skipped.
    if (line.empty()) continue;
    const std::string where = origin + " line " + std::to_string(lineNo);
    Json::Value v;
    std::string errors;
    if (!reader->parse(line.data(), line.data() + line.size(), &v, &errors) || !v.isObject())
      throw std::runtime_error(where + ": not a JSON object");
    // Marks the last round known so far as ended. Request measures the gap to the next round only
    // after such a round.
    if (v["event"].asString() == "round") rounds.back().ended = true;
    if (v["event"].asString() != "request") continue;
    const auto cid1 = FromHex(v["cid1"].asString(), where);
    const auto cid2 = FromHex(v["cid2"].asString(), where);
    if (cid1.size() != 1 || cid2.size() != 1)
      throw std::runtime_error(where + ": cid1 and cid2 are one byte each");
    // The counter assigns the request its round from its command. The vector then grows until that
    // round exists.
    const unsigned round = counter.See(CommandOf(cid1[0], cid2[0]));
    while (rounds.size() <= round) rounds.emplace_back();
    rounds[round].requests.push_back({cid1[0], cid2[0], FromHex(v["info"].asString(), where)});
  }
  // Also catches a file with only "round" or other events, which leaves just the empty round 0.
  if (rounds.size() == 1 && rounds[0].requests.empty())
    throw std::runtime_error(origin + ": no request events");
  return rounds;
}

WireCheck::WireCheck(ExpectedRounds expected, uint8_t adr, uint8_t ver)
    : expected_(std::move(expected)), adr_(adr), ver_(ver) {
  // Round 0 always exists, so LastRound() (size - 1) cannot wrap and expected_[0] is valid.
  if (expected_.empty()) expected_.emplace_back();
}

size_t WireCheck::ExpectedInRound(unsigned round) const {
  // Rounds past the file expect nothing, so every request in them is reported as not expected.
  return round < expected_.size() ? expected_[round].requests.size() : 0;
}

void WireCheck::Differ(const std::string& text) {
  roundLines_.push_back("round " + std::to_string(round_) + ": " + text);
  ++differences_;
}

void WireCheck::CloseRound() {
  // Missing requests are counted from index seen_. With 5 expected and 3 seen, the line reads "2
  // request(s) missing" and names the fourth.
  const size_t want = ExpectedInRound(round_);
  if (seen_ < want)
    Differ(std::to_string(want - seen_) + " request(s) missing, the first: " + [&] {
      const ExpectedRequest& e = expected_[round_].requests[seen_];
      return RequestText(e.cid1, e.cid2, e.info);
    }());
  if (roundLines_.empty()) {
    report_.push_back("round " + std::to_string(round_) + ": as expected (" +
                      std::to_string(seen_) + " requests)");
  } else {
    report_.insert(report_.end(), roundLines_.begin(), roundLines_.end());
  }
  roundLines_.clear();
  // TakeReport(true) compares against this, so a round is never closed twice.
  reportedUpTo_ = round_ + 1;
}

void WireCheck::Request(const framing::Frame& request, unsigned round, bool answered, double ms) {
  const std::string got = RequestText(request.cid1, request.cid2, request.info);
  // A request in a new round closes the old round and each skipped round (as all missing), then
  // checks the pacing against the new round.
  if (started_ && round != round_) {
    CloseRound();
    // Rounds the master went past without a request are missing whole.
    for (unsigned r = round_ + 1; r < round; ++r) {
      round_ = r;
      seen_ = 0;
      CloseRound();
    }
    // The gap is checked only when the host saw the previous round end and its last reply went
    // out; otherwise -1 turns the check off.
    const bool paced = round_ < expected_.size() && expected_[round_].ended;
    roundLastReplyMs_ = replyOut_ && paced ? lastReplyMs_ : -1;
    round_ = round;
    seen_ = 0;
    // Rounds 0 and 1 are exempt. Example: a reply at 5000 ms and the next round's first request at
    // 5800 ms gives 800 < 1000, which is reported.
    if (round >= 2 && roundLastReplyMs_ >= 0 && ms - roundLastReplyMs_ < kRoundGapMs)
      Differ("began " + Ms(ms - roundLastReplyMs_) +
             " after the last reply of the round before: rounds are paced 2 s apart (at least " +
             Ms(kRoundGapMs) + " on a clock of whole seconds)");
  } else if (!started_) {
    round_ = round;
  } else if (replyOut_ && ms - lastReplyMs_ < kPauseMs) {
    Differ("request " + std::to_string(seen_ + 1) + " (" + got + ") came " + Ms(ms - lastReplyMs_) +
           " after the reply before it, within the 20 ms pause");
  }
  started_ = true;
  // Unexpected requests count too, so after one extra request every later one in the round also
  // falls past the list.
  const size_t index = seen_++;
  answered_ = answered;
  replyOut_ = false;

  const std::string which = "request " + std::to_string(index + 1);
  if (request.adr != adr_)
    Differ(which + " (" + got + "): ADR " + Hex(request.adr) + ", expected " + Hex(adr_));
  if (request.ver != ver_)
    Differ(which + " (" + got + "): VER " + Hex(request.ver) + ", expected " + Hex(ver_));
  if (index >= ExpectedInRound(round_)) {
    Differ(which + " (" + got + ") not expected: the round has " +
           std::to_string(ExpectedInRound(round_)) + " requests");
    // There is nothing expected to compare CID or INFO with.
    return;
  }
  const ExpectedRequest& e = expected_[round_].requests[index];
  // A wrong command is reported as out of order. INFO is compared only when the command matches.
  if (e.cid1 != request.cid1 || e.cid2 != request.cid2) {
    Differ(which + ": " + got + ", expected " + RequestText(e.cid1, e.cid2, e.info) +
           " (out of order)");
  } else if (e.info != request.info) {
    Differ(which + ": " + got + ", expected " + RequestText(e.cid1, e.cid2, e.info) +
           " (INFO differs)");
  }
}

void WireCheck::Replied(double ms) {
  // Only the latest reply's time is kept. Both the 20 ms pause and the round gap are measured from
  // it.
  replyOut_ = true;
  lastReplyMs_ = ms;
}

bool WireCheck::Complete() const {
  // True only in the last expected round. A request that gets no reply (answered false) counts
  // once it has been seen; otherwise Replied must have followed it.
  return started_ && round_ == LastRound() && seen_ >= ExpectedInRound(round_) &&
         (!answered_ || replyOut_);
}

std::vector<std::string> WireCheck::TakeReport(bool final) {
  // Without `final`, only rounds closed by a later request are reported. `final` closes the round
  // at hand once. The swap empties report_, so each line is handed out only once.
  if (final && started_ && reportedUpTo_ <= round_) CloseRound();
  std::vector<std::string> out;
  out.swap(report_);
  return out;
}

}  // namespace sim
