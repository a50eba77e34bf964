#pragma once

// The scan's read round: for a power system that answered the model query, the requests of the
// session's first full round, from the root's own chain at the session's protocol version, and
// the counts each reply reports.
#include <cstdint>

#include "Frame.h"
#include "ScanLine.h"
#include "ScanTable.h"

namespace zel {

// The session's default: a reply starts within this, plus the request's line time.
constexpr unsigned kReplyTimeoutMs = 1000;
// The pause the root makes before its next request.
constexpr unsigned kFramePauseMs = 20;

// A request of the root's chain to an address, as the session frames it.
framing::Frame ChainRequest(uint32_t step, unsigned address);
// The model query.
framing::Frame ModelQuery(unsigned address);

// Reads one round from the power system and fills in its units, counts and problems. Requests
// of a unit kind the system turns out not to have are left out, as the session leaves them out.
void ReadRound(ScanLine& line, FoundSystem& system, unsigned replyTimeoutMs);

}  // namespace zel
