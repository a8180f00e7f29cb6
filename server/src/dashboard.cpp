// dashboard: the operator's page (HTML with SVG charts drawn here) and its totals and series as JSON.
#include "dashboard.h"

#include "text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>
#include <map>
#include <vector>

namespace zs {

namespace {

// Turns counter rows into the operator's page and into JSON. Small helpers add rows up and format
// numbers, days and minutes; the line and bar charts share one 960 by 240 canvas, scaled by
// niceMax() and labelled by axis(), and come back as SVG text. dashboardHtml() queries the
// counters first and then joins these pieces into the page. For JSON, seriesRange() runs first: it
// turns a query into bounds aligned to the step, which dashboardJson() and points() rely on to
// match counts to steps. Buckets are whole minutes, hours or days since 1970 in UTC, depending on
// the metric.
int64_t sum(const std::vector<Row> &rows)
{
    int64_t s = 0;
    for (const Row &r : rows)
        s += r.n;
    return s;
}

// Adds rows up across their buckets, so a key counted on many days comes out as one total. The map
// is sorted by key, which is also the order of the table rows and JSON members built from it.
std::map<std::string, int64_t> byKey(const std::vector<Row> &rows)
{
    std::map<std::string, int64_t> m;
    for (const Row &r : rows)
        m[r.key] += r.n;
    return m;
}

// Rounds to a fixed number of decimals, none by default. Coordinates go through here, and SVG
// takes only a point as decimal mark, which snprintf writes as long as the program keeps the C
// locale for numbers.
std::string fmt(double v, int decimals = 0)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

// 1217097 as "1,217,097".
std::string grouped(int64_t v)
{
    std::string digits = std::to_string(v < 0 ? -v : v), out;
    // A comma goes in where a multiple of three digits is left: for 1217097 before index 1 (six
    // left) and index 4 (three left). The sign is added at the end so that it does not upset this
    // count.
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return (v < 0 ? "-" : "") + out;
}

// An axis label, short enough for the chart's margin: 750, 1.5k, 250k, 2M.
std::string compact(int64_t v)
{
    const auto scaled = [&](double unit, const char *suffix) {
        // A decimal appears only when the scaled value is not whole: 1500 gives 1.5k, 2000 gives
        // 2k. The cast to an integer and back is the test for that.
        const double x = static_cast<double>(v) / unit;
        return fmt(x, x == static_cast<double>(static_cast<int64_t>(x)) ? 0 : 1) + suffix;
    };
    if (v >= 1000000000)
        return scaled(1e9, "G");
    if (v >= 1000000)
        return scaled(1e6, "M");
    if (v >= 1000)
        return scaled(1e3, "k");
    return std::to_string(v);
}

// A round top for an axis of four steps: each step 1, 2 or 5 times a power of ten.
int64_t niceMax(int64_t v)
{
    // Tries 4, 8, 20, 40, 80, 200 and so on until one reaches v: 130 gives 200, with steps of 50.
    // The result is at least 4, even for v = 0, so charts can divide by it, and it is a multiple
    // of 4, so the axis labels are exact.
    for (int64_t scale = 1;; scale *= 10)
        for (int64_t m : {1, 2, 5})
            if (4 * m * scale >= v)
                return 4 * m * scale;
}

// "10–99", "1k–9.9k", ...: the range of tap counts with that many digits.
std::string tapLabel(const std::string &key)
{
    // Labels go into the SVG text as they are, so the less-than sign has to be escaped here
    // already.
    if (key == "-")
        return "&lt; 0";
    const int digits = std::atoi(key.c_str());
    if (digits <= 1)
        return "0–9";
    // Indexed by the number of digits: key "07" becomes 7 and gives "1M–9.9M". The first two
    // entries only fill the places for 0 and 1, which have returned above.
    static const char *const names[] = {"", "", "10–99", "100–999", "1k–9.9k", "10k–99k", "100k–999k",
                                        "1M–9.9M", "10M–99M", "100M–999M", "1G–9.9G"};
    if (digits <= 10)
        return names[digits];
    return "≥ 10G";
}

// Takes a day number, counted from 1970-01-01 as 0: day 31 gives "02-01". gmtime_r keeps the label
// in UTC, like the buckets; a local time would shift the days.
std::string dayLabel(int64_t day)
{
    const std::time_t t = day * 86400;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[16];
    std::strftime(b, sizeof b, "%m-%d", &tm);
    return b;
}

// Takes a minute number since 1970, not a minute of the day; the date simply drops out of the
// format. Minute 510 and minute 510 + 1440 both give "08:30".
std::string minuteLabel(int64_t minute)
{
    const std::time_t t = minute * 60;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[16];
    std::strftime(b, sizeof b, "%H:%M", &tm);
    return b;
}

// The canvas and its left, right, top and bottom margins. They leave a drawing area of 848 by 168,
// from x = 72 to 920 and y = 34 to 202. The viewBox of the line and bar charts repeats 960 and 240
// as text, so W and H must change together with it.
const int W = 960, H = 240, L = 72, R = 40, T = 34, B = 38;

// Draws the five grid lines with their labels, and the unit above them. SVG's y grows downwards,
// hence 1 - i / 4: i = 0 is the baseline at 202, i = 4 the top at 34. The top must come from
// niceMax(), or top / 4 would drop a remainder and the labels would not fit their lines.
std::string axis(int64_t top, const char *unit)
{
    std::string s;
    for (int i = 0; i <= 4; ++i) {
        const double y = T + (H - T - B) * (1 - i / 4.0);
        s += "<line x1=\"" + std::to_string(L) + "\" x2=\"" + std::to_string(W - R) + "\" y1=\"" + fmt(y, 1)
            + "\" y2=\"" + fmt(y, 1) + "\" class=\"grid\"/>";
        s += "<text x=\"" + std::to_string(L - 6) + "\" y=\"" + fmt(y, 1)
            + "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + compact(top / 4 * i) + "</text>";
    }
    s += std::string("<text x=\"") + std::to_string(L) + "\" y=\"20\" class=\"unit\">" + unit + "</text>";
    return s;
}

// Strikes per minute over the last 24 hours, as a filled line.
std::string strikesChart(const std::vector<Row> &rows, int64_t firstMinute)
{
    // One slot per minute, zero until a row fills it, so quiet minutes pull the line down to the
    // baseline instead of being bridged. Rows outside the window are left out, since they would
    // index past the vector.
    std::vector<int64_t> v(1440, 0);
    for (const Row &r : rows)
        if (r.bucket >= firstMinute && r.bucket < firstMinute + 1440)
            v[static_cast<size_t>(r.bucket - firstMinute)] += r.n;
    const int64_t top = niceMax(*std::max_element(v.begin(), v.end()));
    const double pw = W - L - R, ph = H - T - B;
    std::string pts;
    for (size_t i = 0; i < v.size(); ++i) {
        // Dividing by 1439, one less than the number of points, puts the first point on the left
        // edge (72) and the last on the right edge (920).
        const double x = L + pw * static_cast<double>(i) / 1439.0;
        const double y = T + ph * (1 - static_cast<double>(v[i]) / static_cast<double>(top));
        pts += fmt(x, 1) + "," + fmt(y, 1) + " ";
    }
    std::string s = "<svg viewBox=\"0 0 960 240\" role=\"img\" aria-label=\"strikes per minute\">" + axis(top, "per minute");
    // The filled area needs two extra corners on the baseline: it starts at 72,202, follows the
    // points and comes back down at 920,202. The line drawn afterwards lies on top and has no such
    // edges.
    s += "<polygon class=\"area\" points=\"" + fmt(L) + "," + fmt(T + ph) + " " + pts + fmt(L + pw) + ","
        + fmt(T + ph) + "\"/>";
    s += "<polyline class=\"line\" points=\"" + pts + "\"/>";
    // Nine labels, three hours apart. The one for h = 24 would be minute 1440, one past the last
    // slot, so it is held at 1439, the current minute. Hours 3, 9, 15 and 21 get the class that
    // narrow windows hide.
    for (int h = 0; h <= 24; h += 3) {
        const int64_t minute = firstMinute + std::min(h * 60, 1439);
        const double x = L + pw * std::min(h * 60, 1439) / 1439.0;
        // Every other label gives way in a narrow window (the page's style says so).
        s += "<text x=\"" + fmt(x, 1) + "\" y=\"" + std::to_string(H - 10) + "\" text-anchor=\"middle\""
            + (h % 6 ? " class=\"alt\"" : "") + ">" + minuteLabel(minute) + "</text>";
    }
    return s + "</svg>";
}

// One set of bars: the name shows in the legend and in each bar's tooltip, cls is the CSS class
// that colours it. values must hold one number per label, as barChart() indexes it by label
// without a check. The two pointers are not owned; string literals suit them.
struct Series {
    const char *name;
    const char *cls;
    std::vector<int64_t> values;
};

// Bars, grouped when there are several series.
std::string barChart(const std::vector<std::string> &labels, const std::vector<Series> &series, const char *unit)
{
    int64_t most = 0;
    for (const auto &s : series)
        for (int64_t v : s.values)
            most = std::max(most, v);
    const int64_t top = niceMax(most);
    const double pw = W - L - R, ph = H - T - B;
    // Each label gets a slot of equal width, and its bars fill the middle 80 percent. With 30 days
    // and two series a slot is 848 / 30 = 28.3 wide and a bar 11.3. An empty label list counts as
    // one, to avoid a division by zero.
    const double slot = pw / static_cast<double>(std::max<size_t>(labels.size(), 1));
    const double bar = slot * 0.8 / static_cast<double>(series.size());
    std::string s = "<svg viewBox=\"0 0 960 240\" role=\"img\">" + axis(top, unit);
    for (size_t i = 0; i < labels.size(); ++i) {
        for (size_t k = 0; k < series.size(); ++k) {
            const double h = ph * static_cast<double>(series[k].values[i]) / static_cast<double>(top);
            const double x = L + slot * static_cast<double>(i) + slot * 0.1 + bar * static_cast<double>(k);
            // The bar hangs down from its top, so y is the baseline less the height. One unit is
            // taken off the width as a gap between neighbours, but a very thin bar keeps a width
            // of 1.
            s += std::string("<rect class=\"") + series[k].cls + "\" x=\"" + fmt(x, 1) + "\" y=\"" + fmt(T + ph - h, 1)
                + "\" width=\"" + fmt(std::max(bar - 1, 1.0), 1) + "\" height=\"" + fmt(h, 1) + "\"><title>"
                + series[k].name + " " + grouped(series[k].values[i]) + "</title></rect>";
        }
        // Every label, or every third of many, counted from the last (today's); of more than six,
        // every other gives way in a narrow window.
        const size_t every = labels.size() > 16 ? 3 : 1, back = labels.size() - 1 - i;
        const bool thinned = (labels.size() + every - 1) / every > 6;
        if (back % every == 0)
            s += "<text x=\"" + fmt(L + slot * (static_cast<double>(i) + 0.5), 1) + "\" y=\"" + std::to_string(H - 10)
                + "\" text-anchor=\"middle\"" + (thinned && back / every % 2 ? " class=\"alt\"" : "") + ">" + labels[i]
                + "</text>";
    }
    // The legend is set from the right edge, 130 units to an entry: two series start at 660 and
    // 790. A single series has none, its heading says enough.
    if (series.size() > 1) {
        double x = W - R - 130.0 * static_cast<double>(series.size());
        for (const auto &sr : series) {
            s += std::string("<rect class=\"") + sr.cls + "\" x=\"" + fmt(x) + "\" y=\"8\" width=\"12\" height=\"12\"/>";
            s += "<text x=\"" + fmt(x + 18) + "\" y=\"14\" dominant-baseline=\"middle\">" + sr.name + "</text>";
            x += 130;
        }
    }
    return s + "</svg>";
}

// The colour rows keep the colour the report names, which is the inverse of the fish the program
// draws (Color(0xffffffff) while the fish is black): shown here by the fish as drawn.
struct Drawn {
    int64_t black = 0, white = 0;
};
// Crosses the two names over: reported "white" becomes black and reported "black" becomes white. A
// colour that was not reported stays 0, and other keys count for neither.
Drawn drawn(const std::map<std::string, int64_t> &reported)
{
    Drawn d;
    if (const auto it = reported.find("white"); it != reported.end())
        d.black = it->second;
    if (const auto it = reported.find("black"); it != reported.end())
        d.white = it->second;
    return d;
}

std::string shareChart(int64_t black, int64_t white)
{
    const int64_t total = black + white;
    // With no fish at all both shares are 0 instead of a division by zero. With 3 black and 1
    // white the black bar is 675 of 900 wide and the texts say 75.0% and 25.0%.
    const double bw = total ? 900.0 * static_cast<double>(black) / static_cast<double>(total) : 0;
    const std::string bp = total ? fmt(100.0 * static_cast<double>(black) / static_cast<double>(total), 1) : "0";
    const std::string wp = total ? fmt(100.0 * static_cast<double>(white) / static_cast<double>(total), 1) : "0";
    std::string s = "<svg viewBox=\"0 0 960 84\" role=\"img\" aria-label=\"black and white fish\">";
    // White is drawn over the full width first and black on top of it, so the white share is
    // simply what black leaves uncovered. The order of these two rectangles matters.
    s += "<rect x=\"30\" y=\"10\" width=\"900\" height=\"36\" class=\"white\"/>";
    s += "<rect x=\"30\" y=\"10\" width=\"" + fmt(bw, 1) + "\" height=\"36\" class=\"black\"/>";
    s += "<text x=\"30\" y=\"66\" dominant-baseline=\"middle\">black " + bp + "% (" + grouped(black) + ")</text>";
    s += "<text x=\"930\" y=\"66\" text-anchor=\"end\" dominant-baseline=\"middle\">white " + wp + "% ("
        + grouped(white) + ")</text>";
    return s + "</svg>";
}

// Strikes of all time: per-minute rows and those rolled up into hours and days.
int64_t strikes(Aggregator &counts)
{
    return counts.total(metric::report) + counts.total(metric::reportHour) + counts.total(metric::reportDay);
}

} // namespace

namespace {

// UNIX seconds, or a UTC date "YYYY-MM-DD" with an optional "THH:MM[:SS]" and "Z".
std::optional<int64_t> instant(std::string_view v)
{
    // The longest accepted form, such as 2026-12-16T08:30:00Z, has 20 characters.
    if (v.empty() || v.size() > 20)
        return std::nullopt;
    bool digits = true;
    for (char c : v)
        digits = digits && c >= '0' && c <= '9';
    // Only digits means UNIX seconds. The limit of 12 digits keeps std::stoll from throwing on
    // overflow and leaves room for the arithmetic done with the result later.
    if (digits)
        return v.size() <= 12 ? std::optional<int64_t>(std::stoll(std::string(v))) : std::nullopt;
    if (v.back() == 'Z')
        v.remove_suffix(1);
    std::tm tm{};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    char tail = 0;
    const std::string text(v);
    // The length chooses the format, and %c at its end catches leftovers: "2026-1-16x" has the 10
    // characters of a date, but fills tail too, so n is 4 instead of 3 and it is refused. Other
    // lengths give n = 0, which matches no wanted count.
    const int n = v.size() == 10 ? std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &tail)
        : v.size() == 16         ? std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%c", &y, &mo, &d, &h, &mi, &tail)
        : v.size() == 19         ? std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &sec, &tail)
                                 : 0;
    const int want = v.size() == 10 ? 3 : v.size() == 16 ? 5 : 6;
    if (n != want || y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59)
        return std::nullopt;
    // struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC, where
    // mktime would apply the server's time zone.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    return static_cast<int64_t>(timegm(&tm));
}

// Gives the word that the query's step parameter uses for the same length. Whatever is neither 60
// nor 3600 comes out as "day", so only the three known steps should be passed.
const char *stepName(int64_t step)
{
    return step == 60 ? "minute" : step == 3600 ? "hour" : "day";
}

// Bounds the size of one JSON answer, since points() writes a pair for empty steps too. In minutes
// it covers just under seven days, in hours about 416 days.
constexpr int64_t kMaxPoints = 10000;

// [[t,n],...] for every step in [from, to), zero where nothing was counted.
std::string points(const std::map<int64_t, int64_t> &byStart, int64_t from, int64_t to, int64_t step)
{
    std::string s = "[";
    // Looks up exact start times, so from and the keys of byStart must both be multiples of step;
    // a key in between would be passed over silently. The step must be above zero or the loop
    // would not end.
    for (int64_t t = from; t < to; t += step) {
        const auto it = byStart.find(t);
        s += std::string(t == from ? "" : ",") + "[" + std::to_string(t) + ","
            + std::to_string(it == byStart.end() ? 0 : it->second) + "]";
    }
    return s + "]";
}

} // namespace

// Works in this order: read the parameters, resolve the bounds, find the finest step the range
// allows, choose the step, then widen the bounds to whole steps. The limits come last because
// widening can add points. error is set on each path that returns nothing.
std::optional<SeriesRange> seriesRange(std::string_view query, int64_t now, const Config &config, std::string &error)
{
    std::string_view fromText, toText, stepText;
    const auto form = parseForm(query);
    if (!form) {
        error = "malformed query";
        return std::nullopt;
    }
    // When a name is repeated its last value counts, and other names are ignored.
    for (const auto &[name, value] : *form) {
        if (name == "from")
            fromText = value;
        else if (name == "to")
            toText = value;
        else if (name == "step")
            stepText = value;
    }
    SeriesRange r;
    const int64_t minute = now / 60, today = now / 86400;
    // Only a query with none of the three gets this range. It ends after the current, unfinished
    // minute and day, so it has 1440 minutes and 30 days, the same windows dashboardHtml() draws.
    // A query with just a step takes the 86400 seconds before now instead.
    if (fromText.empty() && toText.empty() && stepText.empty()) {
        r.from = (minute - 1439) * 60;
        r.to = (minute + 1) * 60;
        r.dayFrom = (today - 29) * 86400;
        r.dayTo = (today + 1) * 86400;
        return r;
    }
    const auto from = fromText.empty() ? std::optional<int64_t>(now - 86400) : instant(fromText);
    const auto to = toText.empty() ? std::optional<int64_t>(now) : instant(toText);
    if (!from || !to) {
        error = "from and to are UNIX seconds or UTC dates such as 2026-12-16 or 2026-12-16T08:30";
        return std::nullopt;
    }
    if (*from >= *to) {
        error = "from must be before to";
        return std::nullopt;
    }
    // The finest step kept for the range's start: minute rows for keep_minute_rows_days, hour
    // rows for keep_hour_rows_days, day rows for good.
    const int64_t finest = *from >= now - int64_t{config.keepMinuteDays} * 86400 ? 60
        : *from >= now - int64_t{config.keepHourDays} * 86400                    ? 3600
                                                                                 : 86400;
    int64_t step = finest;
    if (!stepText.empty()) {
        // 0 marks a word that is none of the three. A step coarser than the finest is fine,
        // because finer rows can be added up; a finer one is refused, because coarse rows cannot
        // be split.
        step = stepText == "minute" ? 60 : stepText == "hour" ? 3600 : stepText == "day" ? 86400 : 0;
        if (step == 0) {
            error = "step is minute, hour or day";
            return std::nullopt;
        }
        if (step < finest) {
            error = std::string("strikes are kept per minute for ") + std::to_string(config.keepMinuteDays)
                + " days and per hour for " + std::to_string(config.keepHourDays)
                + " days; this range starts earlier, so its finest step is " + stepName(finest);
            return std::nullopt;
        }
    } else {
        // Without a requested step, a long range moves to a longer one by itself: ten days are
        // 14400 minutes, too many, so they come as 240 hours. A step that was asked for is left
        // alone and may run into the limit below.
        while (step < 86400 && (*to - *from) / step > kMaxPoints)
            step = step == 60 ? 3600 : 86400;
    }
    // The start is rounded down and the end up, so steps that are only partly covered are included
    // whole: 100 to 130 at a step of 60 becomes 60 to 180. An end already on a step stays where it
    // is.
    r.from = *from / step * step;
    r.to = (*to + step - 1) / step * step;
    if ((r.to - r.from) / step > kMaxPoints) {
        error = "at most " + std::to_string(kMaxPoints) + " points: choose a shorter range or a longer step";
        return std::nullopt;
    }
    r.step = step;
    // The per-day series need whole days, so these bounds take in each day the range touches, even
    // when the range covers only some hours of it.
    r.dayFrom = r.from / 86400 * 86400;
    r.dayTo = (r.to + 86399) / 86400 * 86400;
    if ((r.dayTo - r.dayFrom) / 86400 > kMaxPoints) {
        error = "at most " + std::to_string(kMaxPoints) + " days";
        return std::nullopt;
    }
    return r;
}

std::string dashboardJson(Aggregator &counts, int64_t now, const SeriesRange &range)
{
    (void)now;
    // Strikes per step from every resolution kept for the range (coarser rows only where the
    // finer ones have been rolled up, which the step allows for).
    std::map<int64_t, int64_t> strikesAt;
    for (const auto &[name, size] : {std::pair{metric::report, int64_t{60}}, std::pair{metric::reportHour, int64_t{3600}},
                                     std::pair{metric::reportDay, int64_t{86400}}}) {
        // A row longer than the step cannot be divided among several points, so it is left out.
        if (size > range.step)
            continue;
        // The bucket number times its size is the row's start in seconds, then rounded down to the
        // step: at an hourly step, minute 125 starts at 7500 and is added to 7200. A key outside
        // the range would do no harm, as points() does not ask for it.
        for (const Row &r : counts.query(name, range.from / size, (range.to + size - 1) / size))
            strikesAt[r.bucket * size / range.step * range.step] += r.n;
    }
    std::map<int64_t, int64_t> startsAt, onlineAt, blackAt, whiteAt;
    const int64_t d0 = range.dayFrom / 86400, d1 = range.dayTo / 86400;
    // Starts, online announcements and colours are counted in day buckets, so the query's bounds
    // are day numbers and the keys turn back into seconds for points().
    for (const Row &r : counts.query(metric::start, d0, d1))
        startsAt[r.bucket * 86400] += r.n;
    for (const Row &r : counts.query(metric::online, d0, d1))
        onlineAt[r.bucket * 86400] += r.n;
    for (const Row &r : counts.query(metric::colour, d0, d1))
        (r.key == "white" ? blackAt : whiteAt)[r.bucket * 86400] += r.n; // as drawn: see drawn()
    // Begins with a comma because it is joined on after the last total. The step is written as a
    // word, the bounds as UNIX seconds.
    const std::string series = ",\"range\":{\"from\":" + std::to_string(range.from) + ",\"to\":" + std::to_string(range.to)
        + ",\"step\":\"" + stepName(range.step) + "\",\"dayFrom\":" + std::to_string(range.dayFrom)
        + ",\"dayTo\":" + std::to_string(range.dayTo) + "}"
        + ",\"series\":{\"strikes\":" + points(strikesAt, range.from, range.to, range.step)
        + ",\"starts\":" + points(startsAt, range.dayFrom, range.dayTo, 86400)
        + ",\"online\":" + points(onlineAt, range.dayFrom, range.dayTo, 86400)
        + ",\"black\":" + points(blackAt, range.dayFrom, range.dayTo, 86400)
        + ",\"white\":" + points(whiteAt, range.dayFrom, range.dayTo, 86400) + "}";
    // The totals ignore the range: a query from bucket 0 takes in all days.
    const Drawn fish = drawn(byKey(counts.query(metric::colour, 0)));
    // A length above 1 means that something follows the opening brace, so a comma is due. Keys are
    // escaped, since a quote in one would end the JSON string early.
    auto object = [](const std::map<std::string, int64_t> &m) {
        std::string s = "{";
        for (const auto &[k, n] : m)
            s += std::string(s.size() > 1 ? "," : "") + "\"" + jsonEscape(k) + "\":" + std::to_string(n);
        return s + "}";
    };
    return "{\"starts\":" + std::to_string(counts.total(metric::start))
        + ",\"online\":" + std::to_string(counts.total(metric::online))
        + ",\"reports\":" + std::to_string(strikes(counts))
        + ",\"black\":" + std::to_string(fish.black)
        + ",\"white\":" + std::to_string(fish.white)
        + ",\"taps\":" + object(byKey(counts.query(metric::taps, 0)))
        + ",\"clients\":" + object(byKey(counts.query(metric::client, 0)))
        + ",\"refused\":" + object(byKey(counts.query(metric::refused, 0)))
        + ",\"rejected\":" + object(byKey(counts.query(metric::rejected, 0)))
        + ",\"held\":" + std::to_string(counts.held()) + series + "}";
}

// Gathers the numbers first and writes the page afterwards, from top to bottom. Two kinds of
// figures stand side by side: totals and tables over all time, and windows of 1440 minutes and 30
// days that both include the current, unfinished one.
std::string dashboardHtml(Aggregator &counts, const VersionDocs &docs, const Config &config, int64_t now)
{
    const int64_t minute = now / 60, today = now / 86400;
    const int64_t firstMinute = minute - 1439, firstDay = today - 29;
    const auto reports = counts.query(metric::report, firstMinute);
    const auto starts = counts.query(metric::start, firstDay);
    const auto online = counts.query(metric::online, firstDay);
    const auto colours = byKey(counts.query(metric::colour, 0));
    const auto taps = byKey(counts.query(metric::taps, 0));
    const auto clients = byKey(counts.query(metric::client, 0));
    const auto refused = byKey(counts.query(metric::refused, 0));
    const auto rejected = byKey(counts.query(metric::rejected, 0));
    const int64_t totalReports = strikes(counts);
    const int64_t totalStarts = counts.total(metric::start);
    const int64_t totalOnline = counts.total(metric::online);

    std::vector<std::string> dayLabels;
    // Thirty zeros, one for each label, so days without a row still get a place. The bounds
    // checked below keep the index between 0 and 29, also if a row carries a later day than today.
    Series startSeries{"starts", "s1", std::vector<int64_t>(30, 0)};
    Series onlineSeries{"online", "s2", std::vector<int64_t>(30, 0)};
    for (int i = 0; i < 30; ++i)
        dayLabels.push_back(dayLabel(firstDay + i));
    for (const Row &r : starts)
        if (r.bucket >= firstDay && r.bucket <= today)
            startSeries.values[static_cast<size_t>(r.bucket - firstDay)] += r.n;
    for (const Row &r : online)
        if (r.bucket >= firstDay && r.bucket <= today)
            onlineSeries.values[static_cast<size_t>(r.bucket - firstDay)] += r.n;

    // The keys are "-" for negative counts or the number of digits. "-" is kept out of the search
    // for the longest, since atoi would read it as 0, and gets its own bar in front only when it
    // occurs.
    std::vector<std::string> tapLabels;
    Series tapSeries{"reports", "s1", {}};
    int lastDigits = 1;
    for (const auto &[k, n] : taps)
        if (k != "-")
            lastDigits = std::max(lastDigits, std::atoi(k.c_str()));
    if (taps.count("-")) {
        tapLabels.push_back(tapLabel("-"));
        tapSeries.values.push_back(taps.at("-"));
    }
    // Shows at least the groups of one to four digits, and more if longer counts came in; gaps are
    // filled with 0. The key must have two characters to be found: d = 7 gives "07", d = 12 gives
    // "12".
    for (int d = 1; d <= std::max(lastDigits, 4); ++d) {
        const std::string key = {static_cast<char>('0' + d / 10), static_cast<char>('0' + d % 10)};
        tapLabels.push_back(tapLabel(key));
        const auto it = taps.find(key);
        tapSeries.values.push_back(it == taps.end() ? 0 : it->second);
    }

    auto stat = [](const char *label, int64_t v) {
        return std::string("<div class=\"stat\"><b>") + grouped(v) + "</b><span>" + label + "</span></div>";
    };
    // Keys are escaped because they go into the page as text; the heading is written as it is, so
    // it has to be plain. An empty map still gives a table, with one row saying so.
    auto table = [](const std::map<std::string, int64_t> &m, const char *head) {
        std::string s = std::string("<table><tr><th>") + head + "</th><th>count</th></tr>";
        if (m.empty())
            s += "<tr><td colspan=\"2\">none</td></tr>";
        for (const auto &[k, n] : m)
            s += "<tr><td>" + htmlEscape(k) + "</td><td class=\"n\">" + grouped(n) + "</td></tr>";
        return s + "</table>";
    };
    // Tells two cases apart: a document this process does not serve, and one that is served but
    // has no text yet (a null pointer). The text is escaped so that markup inside it shows as
    // text.
    auto doc = [](const char *title, const std::shared_ptr<const std::string> &d, bool served) {
        std::string s = std::string("<div class=\"doc\"><h3>") + title + "</h3>";
        if (!served)
            return s + "<p>not served by this process</p></div>";
        return s + "<pre>" + (d ? htmlEscape(*d) : std::string("(none)")) + "</pre></div>";
    };

    std::string h;
    h.reserve(64 * 1024);
    // Styles, charts and even the empty icon are inside the page, so a browser needs no second
    // request; without the icon link it would ask for /favicon.ico. The class names are those the
    // chart functions write, among them alt for labels hidden at 640 pixels and below, so rename
    // them in both places.
    h += "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Zanbo server</title>"
         "<meta name=\"viewport\" content=\"width=device-width\">"
         "<link rel=\"icon\" href=\"data:,\"><style>"
         "body{font:14px/1.4 sans-serif;margin:24px auto;padding:0 12px;max-width:1000px;color:#222;background:#fafaf7}"
         "h1{font-size:22px;margin:0 0 4px}h2{font-size:16px;margin:28px 0 8px}h3{font-size:14px;margin:0 0 6px}"
         ".stats{display:flex;gap:12px;flex-wrap:wrap}.stat{background:#fff;border:1px solid #ddd;border-radius:6px;"
         "padding:8px 14px;min-width:110px}.stat b{display:block;font-size:22px}.stat span{color:#666}"
         "svg{width:100%;height:auto;background:#fff;border:1px solid #ddd;border-radius:6px}"
         // The charts scale with the window, their text with them: sized here so that it stays
         // some 10 to 13 pixels high from a 420-pixel window up, with fewer labels when narrow.
         "svg text{font:13px sans-serif;fill:#555}svg .unit{fill:#888}.grid{stroke:#eee}"
         "@media (max-width:860px){svg text{font-size:16px}}@media (max-width:640px){svg text{font-size:22px}"
         "svg .alt{display:none}}@media (max-width:480px){svg text{font-size:26px}}"
         "td.n{text-align:right;font-variant-numeric:tabular-nums}"
         ".area{fill:#e9c79a}.line{fill:none;stroke:#8a5a2b;stroke-width:1.2}.s1{fill:#8a5a2b}.s2{fill:#d9a35f}"
         ".black{fill:#222}.white{fill:#fff;stroke:#999}"
         ".cols{display:flex;gap:16px;flex-wrap:wrap}.cols>*{flex:1;min-width:280px}"
         "table{border-collapse:collapse;background:#fff;width:100%}td,th{border:1px solid #ddd;padding:3px 8px;"
         "text-align:left}pre{background:#fff;border:1px solid #ddd;padding:8px;white-space:pre-wrap;"
         "word-break:break-all;margin:0}.muted{color:#777}"
         "</style></head><body>";
    // The time shown is the minute the page was made, which is also the last point of the first
    // chart.
    h += "<h1>Zanbo server</h1><p class=\"muted\">" + htmlEscape(counts.describe()) + " · times in UTC · "
        + minuteLabel(minute) + "</p>";
    h += "<div class=\"stats\">" + stat("strikes", totalReports) + stat("starts", totalStarts)
        + stat("online", totalOnline) + stat("strikes, last 24 h", sum(reports)) + "</div>";
    h += "<h2>Strikes per minute, last 24 hours</h2>" + strikesChart(reports, firstMinute);
    h += "<h2>Starts and online announcements per day, last 30 days</h2>"
        + barChart(dayLabels, {startSeries, onlineSeries}, "per day");
    const Drawn fish = drawn(colours);
    h += "<h2>Black and white fish</h2>" + shareChart(fish.black, fish.white);
    h += "<h2>Tap counts carried by the strikes</h2>" + barChart(tapLabels, {tapSeries}, "strikes");
    h += "<div class=\"cols\"><div><h2>Client versions</h2>" + table(clients, "version") + "</div>";
    h += "<div><h2>Unknown application keys</h2>" + table(refused, "request") + "</div>";
    h += "<div><h2>Refused requests</h2>" + table(rejected, "status") + "</div></div>";
    // The temporary pointers returned by docs live until this whole expression ends, so a document
    // replaced meanwhile by a reload can still be read here to its end.
    h += "<h2>Version documents as served</h2><div class=\"cols\">"
        + doc("release: /app/muyu/version.json", docs.release(), config.report)
        + doc("beta: /app/version.json", docs.beta(), config.beta) + "</div>";
    h += "</body></html>";
    return h;
}

} // namespace zs
