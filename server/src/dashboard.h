// dashboard: the operator's page and its JSON, and the range of a series a request asks for.
#pragma once

#include "config.h"
#include "counters.h"
#include "docs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zs {

// The operator's page: plain HTML with charts drawn here as inline SVG.
std::string dashboardHtml(Aggregator &counts, const VersionDocs &docs, const Config &config, int64_t now);
// What /dashboard.json covers: strikes in [from, to) per step seconds (60, 3600 or 86400), and
// the per-day series over the days [dayFrom, dayTo).
struct SeriesRange {
    int64_t from = 0, to = 0, step = 60;
    int64_t dayFrom = 0, dayTo = 0;
};
// From the query's from, to and step (UNIX seconds or UTC dates as 2026-12-16 or
// 2026-12-16T08:30); without them, what the page draws: the last 24 hours per minute and the
// last 30 days. Empty, with the reason in error, when the range is unusable or asks for a finer
// step than the rows kept for it.
std::optional<SeriesRange> seriesRange(std::string_view query, int64_t now, const Config &config, std::string &error);
// The totals of all time and the series of the range, as JSON, for scripts and tests.
std::string dashboardJson(Aggregator &counts, int64_t now, const SeriesRange &range);

} // namespace zs
