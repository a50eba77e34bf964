#pragma once

#include <istream>
#include <string>
#include <vector>

#include "Program.h"

// zelhost --conform: what a host recorded, compared with the kit's expected outcome round by
// round, in zelhost's event format.
namespace zel {

struct ConformResult {
  std::vector<std::string> lines;        // one a round, then what was not observed
  std::vector<std::string> notObserved;  // compared kinds the observed record has none of
  unsigned differingRounds = 0;
  bool aligned = true;  // the observed record has request or round events to align rounds by
  bool Passed() const { return aligned && differingRounds == 0; }
};

// Throws UserError for a line that is not a JSON object.
ConformResult Conform(std::istream& expected, const std::string& expectedName,
                      std::istream& observed, const std::string& observedName);

// Prints the comparison; 0 as expected, 1 a difference.
int RunConform(const Options& options);

}  // namespace zel
