/*
 * Turns bytes read from the line into replies. Feed passes each byte to the frame receiver and
 * hands every completed request to Answer. Answer counts rounds through RoundCounter, takes the
 * scenario's site for that round, encodes the INFO and applies the scenario's faults in three
 * stages before splitting the bytes into pieces. State carried from one request to the next
 * includes the round counter, each fault's use count, the switch and alarm bodies last sent (these
 * drive the automatic change flags), the flags last reported and the seeded noise generator.
 */
#include "Responder.h"

#include <algorithm>
#include <cstdio>

namespace sim {
namespace {

// Where each request stands in the command chain; the model query comes before a round.
int ChainPosition(uint16_t command) {
  // The index in this table is the chain position: kModel is 0 and kAcAlarm is 3. A command
  // missing from the table gives -1, and RoundCounter::See leaves the round unchanged for it.
  static const uint16_t kChain[] = {kModel,   kAcAnalog, kAcSwitch, kAcAlarm, kRcAnalog, kRcSwitch,
                                    kRcAlarm, kDcAnalog, kDcAlarm,  kAcParam, kDcParam};
  for (int k = 0; k < static_cast<int>(sizeof kChain / sizeof kChain[0]); ++k)
    if (kChain[k] == command) return k;
  return -1;
}

// Renders bytes for the trace. CR is left out and any other non-printable byte becomes \xNN, so
// byte 0x01 shows as "\x01".
std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') continue;
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// The offset a Drop or Flip acts at, within the frame.
size_t Offset(const FaultSpec& f, size_t size) {
  // With no `at`, the fault acts at the middle of the frame. A negative `at` counts back from the
  // end, and the result is clamped into the frame. For size 18: no `at` gives 9, -1 gives 17 and
  // 40 gives 17.
  if (!f.at) return size / 2;
  const long at = *f.at < 0 ? static_cast<long>(size) + *f.at : *f.at;
  return static_cast<size_t>(std::clamp(at, 0L, static_cast<long>(size) - 1));
}

// The INFO after its flags byte: what a change flag compares.
std::vector<uint8_t> Body(const Site& site, uint16_t command) {
  // Encodes with zero flags so that the comparison does not depend on the flags byte, then leaves
  // that byte out.
  Info info;
  EncodeInfo(site, command, Flags{}, info);
  return std::vector<uint8_t>(info.bytes.begin() + 1, info.bytes.end());
}

// Writes the INFO bytes at the offsets given (those the reply still has) as pairs of blanks,
// as a power system writes a value it does not have, and sums CHKSUM over the characters as
// they now stand.
void BlankFill(std::string& wire, const std::vector<size_t>& blanks, size_t infoBytes) {
  // The 13 characters are SOI (1), then VER, ADR, CID1 and RTN as two hex characters each (8),
  // then LENGTH (4). INFO byte k therefore sits at characters 13+2k and 14+2k; k=2 gives 17 and
  // 18.
  constexpr size_t kInfo = 13;  // SOI, VER ADR CID1 RTN LENGTH
  bool any = false;
  for (size_t k : blanks) {
    if (k >= infoBytes) continue;
    wire[kInfo + 2 * k] = ' ';
    wire[kInfo + 2 * k + 1] = ' ';
    any = true;
  }
  // If nothing was blanked, the CHKSUM the encoder wrote still matches.
  if (!any) return;
  const size_t infoEnd = kInfo + 2 * infoBytes;
  char sum[8];
  // The sum runs from just after SOI to the end of the INFO, and its four digits replace the
  // CHKSUM that follows. With 3 INFO bytes, characters 1 to 18 are summed and characters 19 to 22
  // are replaced.
  std::snprintf(sum, sizeof sum, "%04X", framing::Checksum(wire.data() + 1, infoEnd - 1));
  wire.replace(infoEnd, 4, sum);
}

}  // namespace

// used_ holds one (round, count) pair per fault. The noise generator starts from the scenario's
// seed, so a given seed repeats the same noise.
Responder::Responder(Scenario scenario)
    : scenario_(std::move(scenario)),
      used_(scenario_.Faults().size(), {0u, 0u}),
      noiseRandom_(scenario_.Noise().seed) {}

void Responder::Trace(const std::string& line) const {
  if (trace_) trace_(line);
}

std::vector<Output> Responder::Feed(const uint8_t* data, size_t len, unsigned lineBaud) {
  std::vector<Output> out;
  const unsigned own = scenario_.Baud();
  // A reply is turned into noise only when both speeds are known and they differ.
  const bool offSpeed = own != 0 && lineBaud != 0 && lineBaud != own;
  for (size_t k = 0; k < len; ++k) {
    const auto status = receiver_.Feed(data[k]);
    if (status == framing::Receiver::Status::Frame) {
      out.push_back(Answer(receiver_.frame()));
      Output& reply = out.back();
      reply.request = receiver_.frame();
      reply.round = round_;
      // An empty reply (silence, or a request to another address) stays empty.
      if (offSpeed && !reply.pieces.empty()) {
        // One piece, its CHKSUM's last digit changed: the bits a master at another speed reads.
        std::string wire;
        for (const std::string& piece : reply.pieces) wire += piece;
        if (wire.size() >= 2) {
          // The second-to-last character becomes '0', or '1' if it was '0': '7' becomes '0' and
          // '0' becomes '1'. Any split into chunks is lost because the reply is joined into one
          // piece.
          char& digit = wire[wire.size() - 2];
          digit = digit == '0' ? '1' : '0';
        }
        reply.pieces.assign(1, wire);
        Trace("   heard at " + std::to_string(lineBaud) + " baud, set to " + std::to_string(own) +
              ": the reply is noise");
      }
    } else if (status == framing::Receiver::Status::Fault) {
      // A damaged request produces no Output, only a trace line.
      Trace("<< ~" + Printable(receiver_.body()) +
            "  dropped: " + framing::FaultText(receiver_.fault()));
    }
  }
  return out;
}

unsigned RoundCounter::See(uint16_t command) {
  const int position = ChainPosition(command);
  // Commands outside the chain, such as a model query on an unknown code, neither start nor
  // continue a round.
  if (position < 0) return round_;
  if (command == kModel) {
    lastPosition_ = 0;
    return round_;
  }
  // A lastPosition_ of -1 (nothing seen yet) or 0 (just after the model query) starts a round.
  // Trace: model, then AcAnalog (1) gives round 1; AcSwitch (2) stays in round 1; AcSwitch again
  // counts as a retry in round 1; AcAnalog (1 < 2) starts round 2.
  if (lastPosition_ <= 0 || position < lastPosition_) ++round_;
  lastPosition_ = position;
  return round_;
}

Flags Responder::CurrentFlags(const Site& site, uint16_t command) {
  // A state reply counts as changed until it has been sent as it now stands.
  auto changed = [&](uint16_t stateCommand, uint8_t bit) -> uint8_t {
    // A switch or alarm reply counts as changed until it has been sent. Example: AC switch sent
    // and unchanged, AC alarm never sent, so ac becomes kAlarmChanged.
    const auto sent = lastSent_.find(stateCommand);
    return sent == lastSent_.end() || sent->second != Body(site, stateCommand) ? bit : 0;
  };
  if (command == kAcAnalog)
    flags_.ac = site.acFlags.automatic
                    ? changed(kAcSwitch, kSwitchChanged) | changed(kAcAlarm, kAlarmChanged)
                    : site.acFlags.value;
  if (command == kRcAnalog)
    flags_.rc = site.rcFlags.automatic
                    ? changed(kRcSwitch, kSwitchChanged) | changed(kRcAlarm, kAlarmChanged)
                    : site.rcFlags.value;
  if (command == kDcAnalog)
    flags_.dc = site.dcFlags.automatic ? changed(kDcAlarm, kAlarmChanged) : site.dcFlags.value;
  // Only the analog commands update flags_; every other command returns the flags last worked out.
  return flags_;
}

Output Responder::Answer(const framing::Frame& request) {
  // Requests to other addresses are counted and advance the rounds too, because both happen before
  // the address check.
  ++requests_;
  const uint16_t command = CommandOf(request.cid1, request.cid2);
  round_ = rounds_.See(command);
  const Site& site = scenario_.SiteAt(round_);
  const std::string stepText = StepName(command) + " round " + std::to_string(round_);
  Trace("<< " + Printable(framing::Encode(request)) + "  " + stepText);
  if (request.adr != site.address) {
    Trace("   not answered: addressed to another device");
    return {};
  }

  framing::Frame reply;
  reply.ver = site.version;
  reply.adr = request.adr;
  reply.cid1 = request.cid1;
  reply.cid2 = 0;  // RTN: normal
  Info info;
  // If EncodeInfo fails, the reply carries RTN 0x04 with no INFO. No faults act on it, and
  // lastSent_ is not updated.
  if (!EncodeInfo(site, command, CurrentFlags(site, command), info)) {
    reply.cid2 = 0x04;  // RTN: unknown command
    Output out;
    out.pieces.push_back(framing::Encode(reply));
    Trace(">> " + Printable(out.pieces[0]) + "  unknown command");
    return out;
  }
  // Kept before any fault acts, so lastSent_ records the undamaged body.
  const std::vector<uint8_t> sound = info.bytes;

  // The faults that act on this reply, each as often per round as it says.
  std::vector<const FaultSpec*> acting;
  const auto& faults = scenario_.Faults();
  for (size_t k = 0; k < faults.size(); ++k) {
    const FaultSpec& f = faults[k];
    // A fault's round is compared with the phase, so in a cyclic scenario it acts in that round of
    // every cycle.
    if (f.command != command || (f.round && *f.round != scenario_.Phase(round_))) continue;
    auto& used = used_[k];
    // The count starts again from 0 when the round changes, and times 0 means no limit. With times
    // 2, the third retry in a round goes out clean.
    if (used.first != round_) used = {round_, 0};
    if (f.times != 0 && used.second >= f.times) continue;
    ++used.second;
    acting.push_back(&f);
  }

  std::string notes;
  Output out;
  unsigned chunk = 0;
  std::string wire;
  for (int stage = 0; stage < 3; ++stage) {
    // Stage 0 damages the INFO, stage 1 the frame before encoding, stage 2 the bytes.
    if (stage == 2) {
      // Encoding happens only now, so the bytes include the INFO and header changes made in stages
      // 0 and 1. Blanks beyond a Cut are skipped by BlankFill.
      reply.info = info.bytes;
      wire = framing::Encode(reply);
      BlankFill(wire, info.blanks, std::min(reply.info.size(), framing::kMaxInfo));
    }
    for (const FaultSpec* f : acting) {
      const std::string name = FaultKindName(f->kind);
      switch (f->kind) {
        case FaultKind::Count:
          if (stage == 0) {
            const auto at = info.counts.find(f->field);
            // A field that the reply has no count for leaves the INFO as it is.
            if (at != info.counts.end()) info.bytes[at->second] = static_cast<uint8_t>(f->value);
          }
          break;
        case FaultKind::Cut:
          if (stage == 0)
            info.bytes.resize(info.bytes.size() - std::min<size_t>(info.bytes.size(), f->value));
          break;
        case FaultKind::Cid1:
          if (stage == 1) reply.cid1 = static_cast<uint8_t>(f->value);
          break;
        case FaultKind::Rtn:
          if (stage == 1) reply.cid2 = static_cast<uint8_t>(f->value);
          break;
        case FaultKind::Adr:
          if (stage == 1) reply.adr = static_cast<uint8_t>(f->value);
          break;
        case FaultKind::BadChecksum:
          if (stage == 2) {
            // The last CHKSUM digit, stepped to the next hex digit.
            char& d = wire[wire.size() - 2];
            // '9' steps to 'A' and 'F' wraps to '0', so the digit always changes.
            d = d == '9' ? 'A' : d == 'F' ? '0' : static_cast<char>(d + 1);
          }
          break;
        case FaultKind::Drop:
          if (stage == 2) {
            const size_t at = Offset(*f, wire.size());
            // Erases at most to the end of the frame. With 18 characters, at 9 and value 20, nine
            // characters go.
            wire.erase(at, std::min<size_t>(f->value, wire.size() - at));
          }
          break;
        case FaultKind::Flip:
          if (stage == 2) wire[Offset(*f, wire.size())] ^= static_cast<char>(f->mask);
          break;
        case FaultKind::Silence:
          break;
        case FaultKind::Chunks:
          if (stage == 2) {
            chunk = f->size;
            out.delayMs = f->delayMs;
          }
          break;
        case FaultKind::Hold:
          if (stage == 2) out.holdMs = f->delayMs;
          break;
        case FaultKind::Twice:
          // Faults act in scenario order, so faults listed after Twice see the doubled bytes.
          if (stage == 2) wire += wire;
          break;
      }
      // Each acting fault is named once, during stage 0.
      if (stage == 0) notes += (notes.empty() ? "  fault: " : ", ") + name;
    }
  }

  // Line noise is added only to replies that no fault touched.
  if (acting.empty() && scenario_.Noise().Active()) notes += AddNoise(wire);
  // Silence wins over every other fault. Returning here also means the reply does not count as
  // sent for the change flags.
  if (std::any_of(acting.begin(), acting.end(),
                  [](const FaultSpec* f) { return f->kind == FaultKind::Silence; })) {
    Trace("   no reply" + notes);
    return {};
  }
  if (command == kAcSwitch || command == kAcAlarm || command == kRcSwitch || command == kRcAlarm ||
      command == kDcAlarm)
    lastSent_[command].assign(sound.begin() + 1, sound.end());
  if (chunk == 0) chunk = static_cast<unsigned>(wire.size());
  // With 40 characters and chunk 16, the pieces are 16, 16 and 8. An empty wire gives no pieces.
  for (size_t at = 0; at < wire.size(); at += chunk) out.pieces.push_back(wire.substr(at, chunk));
  Trace(">> " + Printable(wire) + notes);
  return out;
}

std::string Responder::AddNoise(std::string& wire) {
  const LineNoise& noise = scenario_.Noise();
  // One roll per reply in [0, 100). Below dropPercent a byte is dropped; below the sum of both a
  // bit is flipped. With 2 and 3: a roll of 1.5 drops, 4.0 flips and 5.0 leaves the reply alone.
  const double roll = std::uniform_real_distribution<double>(0.0, 100.0)(noiseRandom_);
  if (roll >= noise.dropPercent + noise.flipPercent || wire.empty()) return "";
  const size_t at = std::uniform_int_distribution<size_t>(0, wire.size() - 1)(noiseRandom_);
  if (roll < noise.dropPercent) {
    wire.erase(at, 1);
    ++damage_.dropped;
    return "  noise: byte " + std::to_string(at) + " dropped";
  }
  // One bit of the chosen byte, from 0 to 7, is flipped.
  const int bit = std::uniform_int_distribution<int>(0, 7)(noiseRandom_);
  wire[at] = static_cast<char>(wire[at] ^ (1 << bit));
  ++damage_.flipped;
  return "  noise: bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped";
}

}  // namespace sim
