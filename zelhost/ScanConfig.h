#pragma once

// The configuration the scan writes: one "rvt2600" device for each power system found, every
// path in it absolute, so that it runs as it stands from any working directory.
//
// Data ids, for the K-th power system found (K from 1): the root (and with it the rectifier
// unit) K*100, AC unit U (from 1) K*100+U, DC unit D K*100+50+D.
#include <string>
#include <vector>

#include "ScanTable.h"

namespace zel {

// The configuration's text; `plugin` is written as given.
std::string ScanConfig(const std::vector<FoundSystem>& systems, const std::string& plugin);

// The plugin to name: --plugin made absolute, or the one built beside zelhost; empty when
// there is neither.
std::string ScanPluginPath(const std::string& given);

// Writes the configuration to `file`. Throws UserError.
void WriteScanConfig(const std::string& file, const std::vector<FoundSystem>& systems,
                     const std::string& plugin);

}  // namespace zel
