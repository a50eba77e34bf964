/*
 * Parses replay lines and writes sessions back in the same format. ReplayReader::Next trims each
 * raw line, skips blank and '#' lines, parses the rest with ParseLine and keeps a running sum of
 * clock moves that must stay inside the time stamps' range; ParseReplay simply drains a reader.
 * Recorder works the other way, writing the clock moves a session made and then each reply or
 * timeout.
 */
#include "Replay.h"

#include <cctype>
#include <sstream>

#include "Bench.h"
#include "Frame.h"

namespace zel {
namespace {

// An all-space string trims to empty, which Next treats as a blank line.
std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Clock moves of one line: up to 9 digits, so that a 32-bit long holds them.
constexpr long long kMaxStep = 999999999;

// At most nine digits, so any accepted value is no larger than kMaxStep and std::stol cannot
// overflow.
bool AllDigits(const std::string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

const char kExpected[] = "expected \"CID1 INFOHEX\", \"timeout\", \"+N\" or \"poll +N\"";

// Next hands over only trimmed, non-empty text, so text[0] and move[0] are always readable.
ReplayLine ParseLine(std::string text, int lineNo) {
  ReplayLine line;
  line.lineNo = lineNo;
  if (text[0] == '@') {
    const size_t space = text.find(' ');
    // With no space, the id is taken as empty and fails AllDigits, so the later substr(space)
    // never sees npos.
    const std::string id = text.substr(1, space == std::string::npos ? 0 : space - 1);
    if (!AllDigits(id)) throw ReplayError(lineNo, "\"" + text + "\": \"@ID\" is not a data id");
    line.device = static_cast<unsigned>(std::stoul(id));
    // After "@12 ", only a reply or "timeout" may follow; a clock move, "poll" or a second tag is
    // refused.
    text = Trim(text.substr(space));
    if (text.empty() || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
        text.rfind("poll", 0) == 0)
      throw ReplayError(lineNo, "\"@" + id + "\" tags no reply or timeout");
  }
  if (text == "timeout") {
    line.kind = ReplayLine::Kind::Timeout;
    return line;
  }
  // "poll +N": the same move, made before the next poll instead of the next reply.
  const bool poll = text.rfind("poll ", 0) == 0;
  const std::string move = poll ? Trim(text.substr(5)) : text;
  // "-5" gives Advance with -5 seconds and "poll +30" gives Poll with 30; a bare "+" has no digits
  // and is refused.
  if (move[0] == '+' || move[0] == '-') {
    const std::string digits = move.substr(1);
    if (!AllDigits(digits)) throw ReplayError(lineNo, "\"" + text + "\": " + kExpected);
    line.kind = poll ? ReplayLine::Kind::Poll : ReplayLine::Kind::Advance;
    line.seconds = std::stol(digits) * (move[0] == '-' ? -1 : 1);
    return line;
  }
  std::istringstream words(text);
  std::string cid1;
  words >> cid1;
  std::string info;
  // Every word after CID1 is joined, so "4A 01 02" and "4A 0102" carry the same INFO.
  for (std::string w; words >> w;) info += w;
  std::vector<uint8_t> cid;
  try {
    cid = FromHex(cid1);
    line.info = FromHex(info);
  } catch (const std::invalid_argument&) {
    throw ReplayError(lineNo, "\"" + text + "\": " + kExpected);
  }
  if (cid.size() != 1) throw ReplayError(lineNo, "\"" + text + "\": CID1 is not one hex byte");
  if (line.info.size() > framing::kMaxInfo)
    throw ReplayError(lineNo, "INFO of " + std::to_string(line.info.size()) +
                                  " bytes is longer than a frame holds (" +
                                  std::to_string(framing::kMaxInfo) + ")");
  line.cid1 = cid[0];
  return line;
}

}  // namespace

std::optional<ReplayLine> ReplayReader::Next() {
  while (std::getline(in_, raw_)) {
    ++lineNo_;
    const std::string text = Trim(raw_);
    if (text.empty() || text[0] == '#') continue;
    ReplayLine line = ParseLine(text, lineNo_);
    if (line.kind == ReplayLine::Kind::Advance || line.kind == ReplayLine::Kind::Poll) {
      moved_ += line.seconds;
      // In whole days, so that no sum of lines overflows the clock's arithmetic.
      const long long limit = (kReplayLatest - kReplayStart).hours() / 24 * 86400;
      const long long before = (kReplayStart - kReplayEarliest).hours() / 24 * 86400;
      if (moved_ >= limit || moved_ < -before)
        throw ReplayError(lineNo_, "\"" + text +
                                       "\" moves the clock out of the years 1400 to 9998, "
                                       "which the time stamps hold");
    }
    return line;
  }
  return std::nullopt;
}

std::vector<ReplayLine> ParseReplay(std::istream& in) {
  std::vector<ReplayLine> out;
  ReplayReader reader(in);
  while (auto line = reader.Next()) out.push_back(std::move(*line));
  return out;
}

std::string ReplayText(const ReplyOutcome& outcome) {
  if (!outcome.answered) return "timeout";
  const std::string info = ToHex(outcome.info);
  // With empty INFO, the line is CID1 alone with no trailing space.
  return ToHex(&outcome.cid1, 1) + (info.empty() ? "" : " " + info);
}

void Recorder::Outcome(const ReplyOutcome& outcome, boost::posix_time::ptime now, bool pending,
                       std::optional<unsigned> device) {
  long long delta = (now - replayClock_).total_seconds();
  // A gap of 2000000000 s is written as "+999999999", "+999999999", "+2", since no line holds more
  // than kMaxStep.
  while (delta != 0) {  // in steps that a replay line holds
    const long long step = delta > kMaxStep ? kMaxStep : delta < -kMaxStep ? -kMaxStep : delta;
    sink_((step > 0 ? "+" : "") + std::to_string(step));
    delta -= step;
  }
  replayClock_ = now;
  sink_((device ? "@" + std::to_string(*device) + " " : "") + ReplayText(outcome));
  // With nothing sent, the replay calls RefreshStatus once more before the next request.
  if (!pending) replayClock_ += boost::posix_time::seconds(kReplayStepS);
}

}  // namespace zel
