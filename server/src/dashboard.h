#pragma once

#include "config.h"
#include "counters.h"
#include "docs.h"

#include <cstdint>
#include <string>

namespace zs {

// The operator's page: plain HTML with charts drawn here as inline SVG.
std::string dashboardHtml(Aggregator &counts, const VersionDocs &docs, const Config &config, int64_t now);
// The totals as JSON, for scripts and tests.
std::string dashboardJson(Aggregator &counts, int64_t now);

} // namespace zs
