#include "report/html.h"

#include "report/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace t2000::report {

namespace {

// ---- Text ----

void appendUtf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isNonCharacter(uint32_t cp)
{
    return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

// One code point as page text. Control characters, which a page may not
// carry as text, and non-characters are written as visible escapes.
void appendEscaped(std::string &out, uint32_t cp)
{
    char buf[16];
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
        std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(cp));
        out += buf;
        return;
    }
    if (isNonCharacter(cp)) {
        std::snprintf(buf, sizeof buf, "\\u{%X}", static_cast<unsigned>(cp));
        out += buf;
        return;
    }
    switch (cp) {
    case '&': out += "&amp;"; return;
    case '<': out += "&lt;"; return;
    case '>': out += "&gt;"; return;
    case '"': out += "&quot;"; return;
    case '\'': out += "&#39;"; return;
    default: appendUtf8(out, cp);
    }
}

// The well-formed UTF-8 sequence at s[i]: its length (0 when there is none)
// and its code point.

// ---- Numbers ----

// v with `decimals` places, independent of the locale.
std::string fixed(double v, int decimals)
{
    if (!std::isfinite(v))
        v = 0;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string s(buf, r.ptr);
    if (s.starts_with('-') && s.find_first_not_of("-0.") == std::string::npos)
        s.erase(0, 1); // no "-0.000"
    return s;
}

// v with up to `decimals` places, trailing zeros dropped.
std::string brief(double v, int decimals)
{
    std::string s = fixed(v, decimals);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    return s;
}

// A coordinate of a picture.
std::string px(double v)
{
    return brief(v, 1);
}

// 1234567 as "1,234,567".
std::string grouped(uint64_t v)
{
    std::string digits = std::to_string(v), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string grouped(int64_t v)
{
    return v < 0 ? "-" + grouped(static_cast<uint64_t>(-v)) : grouped(static_cast<uint64_t>(v));
}

// 10 to the power k as "1", "10", "100", "1k" ... "100M", "1G" ...
std::string compactCount(int k)
{
    static const char *const suffix[] = {"", "k", "M", "G", "T", "P", "E"};
    return std::string(k % 3 == 0 ? "1" : k % 3 == 1 ? "10" : "100") + suffix[std::min(k / 3, 6)];
}

// A duration as "12.3 s" or "4 min 05.2 s".
std::string duration(double s)
{
    if (s < 60)
        return fixed(s, 1) + " s";
    const int minutes = static_cast<int>(s / 60);
    const double rest = s - minutes * 60.0;
    return std::to_string(minutes) + " min " + (rest < 10 ? "0" : "") + fixed(rest, 1) + " s";
}

// A time axis label.
std::string clockLabel(double t, double step)
{
    if (step >= 60 || (step >= 10 && t >= 600)) {
        const int total = static_cast<int>(std::lround(t));
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d:%02d", total / 60, total % 60);
        return buf;
    }
    const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    return fixed(t, decimals) + " s";
}

// The step of 1, 2 or 5 times a power of ten that cuts span into about n parts.
double niceStep(double span, int n)
{
    if (span <= 0)
        return 1;
    const double raw = span / n;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * p)
            return m * p;
    return 10 * p;
}

std::string statusClass(EntryStatus s)
{
    switch (s) {
    case EntryStatus::Ok: return "s-ok";
    case EntryStatus::BadBlock: return "s-badblock";
    case EntryStatus::NoBlock: return "s-noblock";
    case EntryStatus::BadHeader: return "s-badheader";
    }
    return "s-ok";
}

// A file's status as the page shows it.
std::string fileStatusText(const HtmlFile &f)
{
    return f.notWritten ? "not written" : statusText(f.status);
}

std::string fileTag(int index)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", index);
    return buf;
}

// The name as shown in the page: quoted, escaped.
std::string shownName(const std::string &name)
{
    return "&#8220;" + htmlBytes(trimmedName(name)) + "&#8221;";
}

// An estimate of a text's width in the pictures: a character of the 10 px
// sans-serif is about 5.8 px wide, one of the 11 px bold labels 7.8.
double textWidth(size_t chars, double perChar = 5.8)
{
    return perChar * static_cast<double>(chars);
}

// ---- Pictures ----

constexpr double kTimelineWidth = 1000;

struct FileSpan {
    int file = -1;
    std::string label; // raw bytes
    EntryStatus status = EntryStatus::Ok;
    double start = 0, end = 0;
};

EntryStatus worse(EntryStatus a, EntryStatus b)
{
    return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

void timelineSvg(std::string &o, const HtmlRecording &r)
{
    const double x0 = 12, x1 = kTimelineWidth - 12;
    double span = r.duration_s;
    for (const TimelineItem &it : r.timeline)
        span = std::max(span, it.end_s);
    if (span <= 0)
        span = 1;
    auto x = [&](double t) { return x0 + std::clamp(t, 0.0, span) / span * (x1 - x0); };

    constexpr int kLabelRows = 4;
    constexpr double kRowHeight = 13;
    const double laneTop = kLabelRows * kRowHeight + 8, laneBottom = laneTop + 26;
    const double envTop = laneBottom + 10, envBottom = envTop + 28;
    const bool envelope =
        r.envelope && !r.envelope->low.empty() && r.envelope->low.size() == r.envelope->high.size();
    const double axisY = (envelope ? envBottom : laneBottom) + 8;
    const double height = axisY + 22;

    o += "<svg class=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
         px(kTimelineWidth) + " " + px(height) + "\" role=\"img\" aria-label=\"timeline\">";
    // The track the files lie on.
    o += "<rect class=\"track\" x=\"" + px(x0) + "\" y=\"" + px(laneTop) + "\" width=\"" +
         px(x1 - x0) + "\" height=\"" + px(laneBottom - laneTop) + "\"/>";

    // The files' extents, from the first of their items to the last.
    std::vector<FileSpan> spans;
    {
        std::map<int, size_t> byFile;
        for (const TimelineItem &it : r.timeline) {
            if (it.file >= 0) {
                auto [pos, fresh] = byFile.emplace(it.file, spans.size());
                if (!fresh) {
                    FileSpan &s = spans[pos->second];
                    s.start = std::min(s.start, it.start_s);
                    s.end = std::max(s.end, it.end_s);
                    s.status = worse(s.status, it.status);
                    continue;
                }
            }
            spans.push_back({it.file, it.label, it.status, it.start_s, it.end_s});
        }
        std::stable_sort(spans.begin(), spans.end(),
                         [](const FileSpan &a, const FileSpan &b) { return a.start < b.start; });
    }

    // The gaps between the files, with their lengths where there is room.
    {
        double from = 0;
        auto gap = [&](double a, double b) {
            if (b - a <= 0)
                return;
            const double gx0 = x(a), gx1 = x(b);
            o += "<rect class=\"gap\" x=\"" + px(gx0) + "\" y=\"" + px(laneTop) + "\" width=\"" +
                 px(std::max(gx1 - gx0, 0.5)) + "\" height=\"" + px(laneBottom - laneTop) +
                 "\"><title>gap " + fixed(a, 3) + " s to " + fixed(b, 3) + " s (" +
                 fixed(b - a, 3) + " s)</title></rect>";
            const std::string text = duration(b - a);
            if (gx1 - gx0 > textWidth(text.size()) + 8)
                o += "<text class=\"gaplen\" x=\"" + px((gx0 + gx1) / 2) + "\" y=\"" +
                     px((laneTop + laneBottom) / 2 + 4) + "\">" + text + "</text>";
        };
        for (const FileSpan &s : spans) {
            gap(from, s.start);
            from = std::max(from, s.end);
        }
        gap(from, span);
    }

    // A file's items joined by a thin line of its status.
    for (const FileSpan &s : spans) {
        const double y = (laneTop + laneBottom) / 2;
        o += "<line class=\"join " + statusClass(s.status) + "\" x1=\"" + px(x(s.start)) +
             "\" y1=\"" + px(y) + "\" x2=\"" + px(x(s.end)) + "\" y2=\"" + px(y) + "\"/>";
    }

    // The headers and blocks: a block fills the lane, a header stands out
    // of it; each at least 2 px wide.
    for (const TimelineItem &it : r.timeline) {
        const bool header = it.kind == TimelineItem::Kind::Header;
        double ix0 = x(it.start_s), ix1 = x(it.end_s);
        if (ix1 - ix0 < 2) {
            const double mid = (ix0 + ix1) / 2;
            ix0 = mid - 1;
            ix1 = mid + 1;
        }
        const double top = header ? laneTop - 5 : laneTop + 3;
        const double bottom = header ? laneBottom + 5 : laneBottom - 3;
        std::string tag;
        if (it.file >= 0 && it.file < static_cast<int>(r.files.size()))
            tag = "file " + fileTag(r.files[it.file].index) + " ";
        o += "<rect class=\"item " + std::string(header ? "header " : "block ") +
             statusClass(it.status) + "\" data-kind=\"" + (header ? "header" : "block") +
             "\" data-status=\"" + statusText(it.status) + "\" data-file=\"" +
             std::to_string(it.file) + "\" data-start=\"" + fixed(it.start_s, 6) + "\" x=\"" +
             px(ix0) + "\" y=\"" + px(top) + "\" width=\"" + px(ix1 - ix0) + "\" height=\"" +
             px(bottom - top) + "\"><title>" + tag + htmlBytes(trimmedName(it.label)) + ": " +
             (header ? "header" : "data block") + ", " + fixed(it.start_s, 3) + " s to " +
             fixed(it.end_s, 3) + " s, " + statusText(it.status) + "</title></rect>";
    }

    // The files' labels, each in the first row where it does not run into
    // the label before it. Where no row has room for the whole label, the
    // file's number stands alone, the name in its tooltip.
    {
        double rowEnd[kLabelRows];
        std::fill(std::begin(rowEnd), std::end(rowEnd), -1e9);
        auto place = [&](double start, double w, int &row, double &lx) {
            lx = std::max(std::min(start, x1 - w), 0.0);
            for (int k = 0; k < kLabelRows; ++k)
                if (rowEnd[k] < lx) {
                    row = k;
                    return true;
                }
            return false;
        };
        for (const FileSpan &s : spans) {
            std::string tag;
            if (s.file >= 0 && s.file < static_cast<int>(r.files.size()))
                tag = fileTag(r.files[s.file].index);
            const std::string_view name = trimmedName(s.label);
            const size_t chars = tag.size() + (tag.empty() ? 0 : 1) + name.size();
            const double sx = x(s.start);
            int row = 0;
            double lx = 0, w = textWidth(chars, 7.8);
            std::string text = tag.empty() ? htmlBytes(name) : tag + " " + htmlBytes(name);
            if (!place(sx, w, row, lx) && !tag.empty() &&
                place(sx, textWidth(tag.size(), 7.8), row, lx)) {
                w = textWidth(tag.size(), 7.8);
                text = tag + "<title>" + tag + " " + htmlBytes(name) + "</title>";
            } else if (rowEnd[row] >= lx) {
                row = static_cast<int>(std::min_element(std::begin(rowEnd), std::end(rowEnd)) -
                                       std::begin(rowEnd));
            }
            rowEnd[row] = lx + w + 5;
            const double ly = (row + 1) * kRowHeight;
            o += "<line class=\"tick\" x1=\"" + px(sx) + "\" y1=\"" + px(ly + 2) + "\" x2=\"" +
                 px(sx) + "\" y2=\"" + px(laneTop - 5) + "\"/>";
            o += "<text class=\"label " + statusClass(s.status) + "\" x=\"" + px(lx) + "\" y=\"" +
                 px(ly) + "\">" + text + "</text>";
        }
    }

    // The recording's level, column by column.
    if (envelope) {
        const Envelope &e = *r.envelope;
        const size_t n = e.low.size();
        const double covered = r.duration_s > 0 ? r.duration_s : span;
        const double ex1 = x(covered);
        auto ey = [&](float v) {
            return (envTop + envBottom) / 2 - std::clamp(v, -1.0f, 1.0f) * (envBottom - envTop) / 2;
        };
        std::string pts;
        pts.reserve(n * 20);
        for (size_t i = 0; i < n; ++i)
            pts += px(x0 + (i + 0.5) * (ex1 - x0) / n) + "," + px(ey(e.high[i])) + " ";
        for (size_t i = n; i-- > 0;)
            pts += px(x0 + (i + 0.5) * (ex1 - x0) / n) + "," + px(ey(e.low[i])) + " ";
        pts.pop_back();
        o += "<polygon class=\"envelope\" points=\"" + pts + "\"/>";
    }

    // The time axis.
    o += "<line class=\"axis\" x1=\"" + px(x0) + "\" y1=\"" + px(axisY) + "\" x2=\"" + px(x1) +
         "\" y2=\"" + px(axisY) + "\"/>";
    const double step = niceStep(span, 10);
    for (int k = 0; k * step <= span + 1e-9; ++k) {
        const double t = k * step, tx = x(t);
        o += "<line class=\"axis\" x1=\"" + px(tx) + "\" y1=\"" + px(axisY) + "\" x2=\"" + px(tx) +
             "\" y2=\"" + px(axisY + 4) + "\"/>";
        const char *anchor = k == 0 ? "start" : tx > x1 - 20 ? "end" : "middle";
        o += "<text class=\"axislabel\" text-anchor=\"" + std::string(anchor) + "\" x=\"" + px(tx) +
             "\" y=\"" + px(axisY + 16) + "\">" + clockLabel(t, step) + "</text>";
    }
    o += "</svg>";
}

constexpr double kHistWidth = 560, kHistHeight = 230;

// The two bounds as lines at the edges of the bins they take in, each with
// its value beside it: on the right of the line, or on its left with left.
void boundLines(std::string &o, const PulseBounds &b, const char *cls, double x0, double bw,
                double top, double bottom, double labelY, bool left)
{
    const struct {
        double at;
        double value;
    } lines[] = {{b.shortMin - 0.5, b.shortMin}, {b.shortMax + 0.5, b.shortMax}};
    for (const auto &l : lines) {
        const double lx = x0 + (l.at + 0.5) * bw;
        o += "<line class=\"bound " + std::string(cls) + "\" data-bound=\"" + cls +
             "\" data-value=\"" + brief(l.value, 3) + "\" x1=\"" + px(lx) + "\" y1=\"" + px(top) +
             "\" x2=\"" + px(lx) + "\" y2=\"" + px(bottom) + "\"/>";
        o += "<text class=\"boundlabel " + std::string(cls) + "\" text-anchor=\"" +
             (left ? "end" : "start") + "\" x=\"" + px(left ? lx - 3 : lx + 3) + "\" y=\"" +
             px(labelY) + "\">" + brief(l.value, 2) + "</text>";
    }
}

void histogramSvg(std::string &o, const HtmlRecording &r)
{
    const PulseHistogram &h = r.histogram;
    const double x0 = 52, x1 = kHistWidth - 10, top = 34, bottom = kHistHeight - 40;
    const size_t bins = h.counts.size() + 1; // the last column: longer runs
    const double bw = (x1 - x0) / static_cast<double>(bins);
    uint64_t most = h.longer;
    for (uint64_t c : h.counts)
        most = std::max(most, c);
    // Log scale: a count of 1 stands one unit high, each power of ten one
    // unit more.
    const int decades = most > 0 ? static_cast<int>(std::floor(std::log10(double(most)))) + 1 : 1;
    auto y = [&](uint64_t c) {
        const double units = c == 0 ? 0 : std::log10(double(c)) + 1;
        return bottom - units / (decades + 1) * (bottom - top);
    };

    o += "<svg class=\"histogram\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
         px(kHistWidth) + " " + px(kHistHeight) +
         "\" role=\"img\" aria-label=\"pulse-length histogram\">";
    // The count axis, a line at each power of ten.
    for (int k = 0; k <= decades; ++k) {
        const uint64_t c = static_cast<uint64_t>(std::llround(std::pow(10.0, k)));
        const double gy = y(c);
        o += "<line class=\"grid\" x1=\"" + px(x0) + "\" y1=\"" + px(gy) + "\" x2=\"" + px(x1) +
             "\" y2=\"" + px(gy) + "\"/>";
        o += "<text class=\"axislabel\" text-anchor=\"end\" x=\"" + px(x0 - 4) + "\" y=\"" +
             px(gy + 4) + "\">" + compactCount(k) + "</text>";
    }
    // The bars, coloured by the symbol the literal bounds give them.
    for (size_t L = 0; L < bins; ++L) {
        const bool last = L == h.counts.size();
        const uint64_t c = last ? h.longer : h.counts[L];
        const double len = static_cast<double>(L);
        const char *cls = last || len > r.literal.shortMax ? "sym1"
                          : len >= r.literal.shortMin      ? "sym0"
                                                           : "sym5";
        const std::string what = last ? std::to_string(L) + " samples or more"
                                      : std::to_string(L) + (L == 1 ? " sample" : " samples");
        if (c > 0) {
            const double by = y(c);
            o += "<rect class=\"bar " + std::string(cls) + "\" data-length=\"" +
                 (last ? ">=" : "") + std::to_string(L) + "\" data-count=\"" + std::to_string(c) +
                 "\" x=\"" + px(x0 + L * bw + 0.5) + "\" y=\"" + px(by) + "\" width=\"" +
                 px(std::max(bw - 1, 0.5)) + "\" height=\"" + px(bottom - by) + "\"><title>" +
                 what + ": " + grouped(c) + "</title></rect>";
        }
    }
    o += "<line class=\"axis\" x1=\"" + px(x0) + "\" y1=\"" + px(bottom) + "\" x2=\"" + px(x1) +
         "\" y2=\"" + px(bottom) + "\"/>";
    // The length axis.
    const size_t every = bins > 30 ? 5 : bins > 12 ? 2 : 1;
    for (size_t L = 0; L + 1 < bins; L += every) {
        const double lx = x0 + (L + 0.5) * bw;
        o += "<text class=\"axislabel\" text-anchor=\"middle\" x=\"" + px(lx) + "\" y=\"" +
             px(bottom + 14) + "\">" + std::to_string(L) + "</text>";
    }
    {
        const double lx = x0 + (bins - 0.5) * bw;
        o += "<text class=\"axislabel\" text-anchor=\"middle\" x=\"" + px(lx) + "\" y=\"" +
             px(bottom + 14) + "\">&#8805;" + std::to_string(bins - 1) + "</text>";
    }
    o += "<text class=\"axistitle\" text-anchor=\"middle\" x=\"" + px((x0 + x1) / 2) + "\" y=\"" +
         px(bottom + 32) + "\">low-run length, samples at 44.1 kHz</text>";
    o += "<text class=\"axistitle\" x=\"4\" y=\"12\">pulses (log)</text>";
    boundLines(o, r.literal, "literal", x0, bw, top - 8, bottom, top - 10, false);
    if (r.learned)
        boundLines(o, *r.learned, "learned", x0, bw, top + 6, bottom, top + 4, true);
    o += "</svg>";
}

constexpr double kStripWidth = 1000, kStripHeight = 176;

void stripSvg(std::string &o, const WaveStrip &s)
{
    const double x0 = 10, x1 = kStripWidth - 10, waveTop = 26, waveBottom = 112;
    const size_t n = s.samples.size();
    const double rate = s.sample_rate > 0 ? s.sample_rate : kSamplesPerSecond;
    const double width = std::max<double>(static_cast<double>(n), 1);
    auto x = [&](double offset) { return x0 + offset / width * (x1 - x0); };
    auto y = [&](float v) {
        return (waveTop + waveBottom) / 2 - std::clamp(v, -1.0f, 1.0f) * (waveBottom - waveTop) / 2;
    };

    o += "<svg class=\"strip\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
         px(kStripWidth) + " " + px(kStripHeight) + "\" role=\"img\" aria-label=\"waveform\">";
    // The low runs behind the waveform, the symbols under them.
    for (const StripSymbol &sym : s.symbols) {
        const double sx0 = x(static_cast<double>(sym.offset));
        const double sx1 = x(static_cast<double>(sym.offset + std::max(sym.length, 1)));
        const std::string cls = sym.misfit ? "run misfit" : "run";
        o += "<rect class=\"" + cls + "\" x=\"" + px(sx0) + "\" y=\"" + px(waveTop) +
             "\" width=\"" + px(std::max(sx1 - sx0, 1.0)) + "\" height=\"" +
             px(waveBottom - waveTop) + "\"/>";
        o += "<text class=\"sym" + std::string(sym.misfit ? " misfit" : "") +
             "\" text-anchor=\"middle\" x=\"" + px((sx0 + sx1) / 2) + "\" y=\"" +
             px(waveBottom + 16) + "\">";
        appendEscaped(o, static_cast<unsigned char>(sym.symbol));
        o += "</text>";
    }
    o += "<line class=\"mid\" x1=\"" + px(x0) + "\" y1=\"" + px(y(0)) + "\" x2=\"" + px(x1) +
         "\" y2=\"" + px(y(0)) + "\"/>";
    // The waveform: a point per sample, or the lowest and highest sample of
    // each of about 1,000 columns when there are more.
    std::string pts;
    constexpr size_t kColumns = 1000;
    if (n <= 2 * kColumns) {
        pts.reserve(n * 12);
        for (size_t i = 0; i < n; ++i)
            pts += px(x(i + 0.5)) + "," + px(y(s.samples[i])) + " ";
    } else {
        pts.reserve(kColumns * 24);
        for (size_t c = 0; c < kColumns; ++c) {
            const size_t a = c * n / kColumns, b = std::max(a + 1, (c + 1) * n / kColumns);
            const auto [lo, hi] = std::minmax_element(s.samples.begin() + a, s.samples.begin() + b);
            const bool rising = lo < hi;
            const double cx = x((a + b) / 2.0);
            pts += px(cx) + "," + px(y(rising ? *lo : *hi)) + " " + px(cx) + "," +
                   px(y(rising ? *hi : *lo)) + " ";
        }
    }
    if (!pts.empty()) {
        pts.pop_back();
        o += "<polyline class=\"wave\" points=\"" + pts + "\"/>";
    }
    // The place the strip was cut around, with its time.
    const double fx = x(static_cast<double>(s.focus_sample - s.first_sample));
    o += "<line class=\"focus\" x1=\"" + px(fx) + "\" y1=\"" + px(waveTop - 6) + "\" x2=\"" +
         px(fx) + "\" y2=\"" + px(waveBottom + 2) + "\"/>";
    const bool right = fx > (x0 + x1) / 2;
    o += "<text class=\"focuslabel\" text-anchor=\"" + std::string(right ? "end" : "start") +
         "\" x=\"" + px(right ? fx - 4 : fx + 4) + "\" y=\"" + px(waveTop - 10) + "\">" +
         fixed(s.time_s(), 6) + " s, sample " + grouped(s.focus_sample) + "</text>";
    // The time axis: a tick each millisecond, labelled in the recording's time.
    const double axisY = waveBottom + 28;
    o += "<line class=\"axis\" x1=\"" + px(x0) + "\" y1=\"" + px(axisY) + "\" x2=\"" + px(x1) +
         "\" y2=\"" + px(axisY) + "\"/>";
    const double t0 = s.first_sample / rate, t1 = (s.first_sample + n) / rate;
    const double step = niceStep(t1 - t0, 10);
    for (double t = std::ceil(t0 / step - 1e-9) * step; t <= t1 + 1e-12; t += step) {
        const double tx = x((t - t0) * rate);
        o += "<line class=\"axis\" x1=\"" + px(tx) + "\" y1=\"" + px(axisY) + "\" x2=\"" + px(tx) +
             "\" y2=\"" + px(axisY + 4) + "\"/>";
        const char *anchor = tx < x0 + 30 ? "start" : tx > x1 - 30 ? "end" : "middle";
        o += "<text class=\"axislabel\" text-anchor=\"" + std::string(anchor) + "\" x=\"" + px(tx) +
             "\" y=\"" + px(axisY + 16) + "\">" + fixed(t, 4) + " s</text>";
    }
    o += "</svg>";
}

// ---- Tables ----

// Whether a value holds a run of characters too long to fit a narrow
// column (a path, a checksum): such a cell may break anywhere.
bool unbroken(const std::string &value)
{
    size_t run = 0;
    for (char c : value) {
        run = c == ' ' ? 0 : run + 1;
        if (run > 16)
            return true;
    }
    return false;
}

// A field's value, as a link where the file has one for it.
std::string fieldCell(const HtmlFile &f, const std::string &label, const std::string &value)
{
    auto link = std::find_if(f.links.begin(), f.links.end(),
                             [&](const auto &l) { return l.first == label; });
    if (link == f.links.end())
        return htmlText(value);
    return "<a href=\"" + htmlText(hrefOf(link->second)) + "\">" + htmlText(value) + "</a>";
}

void fieldsTable(std::string &o, const HtmlFile &f)
{
    o += "<table class=\"fields\">";
    for (const auto &[label, value] : f.fields)
        o += "<tr><th>" + htmlText(label) + "</th><td>" + fieldCell(f, label, value) + "</td></tr>";
    o += "</table>";
}

void filesTable(std::string &o, const HtmlRecording &r)
{
    std::vector<std::string> labels;
    for (const HtmlFile &f : r.files)
        for (const auto &field : f.fields)
            if (std::find(labels.begin(), labels.end(), field.first) == labels.end())
                labels.push_back(field.first);
    o += "<div class=\"wide\"><table class=\"files\"><thead><tr><th>#</th><th>name</th>"
         "<th>status</th>";
    for (const std::string &l : labels)
        o += "<th>" + htmlText(l) + "</th>";
    o += "</tr></thead><tbody>";
    for (const HtmlFile &f : r.files) {
        o += "<tr class=\"" + (f.notWritten ? std::string("s-notwritten") : statusClass(f.status)) +
             "\" data-status=\"" + fileStatusText(f) + "\"><td>" + fileTag(f.index) +
             "</td><td class=\"name\">" + htmlBytes(trimmedName(f.name)) +
             "</td><td class=\"status\">" + fileStatusText(f) + "</td>";
        for (const std::string &l : labels) {
            auto it = std::find_if(f.fields.begin(), f.fields.end(),
                                   [&](const auto &field) { return field.first == l; });
            if (it == f.fields.end())
                o += "<td>&#8211;</td>";
            else
                o += std::string(unbroken(it->second) ? "<td class=\"long\">" : "<td>") +
                     fieldCell(f, l, it->second) + "</td>";
        }
        o += "</tr>";
    }
    o += "</tbody></table></div>";
}

struct Counts {
    size_t files = 0, ok = 0, unwritten = 0;
};

Counts countsOf(const HtmlRecording &r)
{
    Counts c;
    c.files = r.files.size();
    for (const HtmlFile &f : r.files) {
        c.ok += f.status == EntryStatus::Ok && !f.notWritten;
        c.unwritten += f.status == EntryStatus::Ok && f.notWritten;
    }
    return c;
}

std::string filesLine(const Counts &c)
{
    return std::to_string(c.files) + (c.files == 1 ? " file: " : " files: ") +
           std::to_string(c.ok) + " ok, " +
           (c.unwritten > 0 ? std::to_string(c.unwritten) + " not written, " : "") +
           std::to_string(c.files - c.ok - c.unwritten) + " bad";
}

void summaryTable(std::string &o, const HtmlBatch &b)
{
    o += "<table class=\"summary\"><thead><tr><th>recording</th><th>files</th><th>ok</th>"
         "<th>bad</th><th>duration</th><th>input</th><th>method</th></tr></thead><tbody>";
    Counts all;
    for (size_t i = 0; i < b.recordings.size(); ++i) {
        const HtmlRecording &r = b.recordings[i];
        const Counts c = countsOf(r);
        all.files += c.files;
        all.ok += c.ok;
        all.unwritten += c.unwritten;
        o += "<tr><td><a href=\"#rec" + std::to_string(i + 1) + "\">" + htmlText(r.path) +
             "</a></td>";
        if (!r.error.empty())
            o += "<td colspan=\"3\" class=\"error\">" + htmlText(r.error) + "</td>";
        else
            o += "<td class=\"n\">" + std::to_string(c.files) + "</td><td class=\"n\">" +
                 std::to_string(c.ok) + "</td><td class=\"n" + (c.files > c.ok ? " bad" : "") +
                 "\">" + std::to_string(c.files - c.ok) + "</td>";
        o += "<td class=\"n\">" + duration(r.duration_s) + "</td><td>" + htmlText(r.input_format) +
             "</td><td>" + htmlText(r.method) + "</td></tr>";
    }
    o += "</tbody>";
    if (b.recordings.size() > 1)
        o += "<tfoot><tr><td>all " + std::to_string(b.recordings.size()) +
             " recordings</td><td class=\"n\">" + std::to_string(all.files) +
             "</td><td class=\"n\">" + std::to_string(all.ok) + "</td><td class=\"n\">" +
             std::to_string(all.files - all.ok) + "</td><td></td><td></td><td></td></tr></tfoot>";
    o += "</table>";
    o += "<p class=\"total\">" + filesLine(all) + "</p>";
}

void legend(std::string &o)
{
    o += "<p class=\"legend\">";
    for (EntryStatus s :
         {EntryStatus::Ok, EntryStatus::BadBlock, EntryStatus::NoBlock, EntryStatus::BadHeader})
        o += "<span class=\"key " + statusClass(s) + "\"></span>" + statusText(s) + " ";
    o += "&#8212; a tall mark is a header, a bar its data block; grey is the gap between files."
         "</p>";
}

void recordingSection(std::string &o, const HtmlRecording &r, size_t number)
{
    o += "<section class=\"recording\" id=\"rec" + std::to_string(number) + "\"><h2>" +
         htmlText(r.path) + "</h2>";
    o += "<p class=\"meta\">" + duration(r.duration_s) + " &#183; " + htmlText(r.input_format) +
         " &#183; " + grouped(static_cast<int64_t>(r.sample_rate)) + " Hz &#183; " +
         htmlText(r.method);
    if (r.error.empty())
        o += " &#183; " + filesLine(countsOf(r));
    o += "</p>";
    if (r.size >= 0)
        o += "<p class=\"meta digest\">" + grouped(r.size) + " bytes &#183; SHA-256 <code>" +
             htmlText(r.sha256) + "</code></p>";
    if (!r.error.empty()) {
        o += "<p class=\"error\">" + htmlText(r.error) + "</p></section>";
        return;
    }

    o += "<h3>Timeline</h3>";
    timelineSvg(o, r);
    legend(o);

    o += "<h3>Pulses</h3><div class=\"pair\"><div class=\"picture\">";
    histogramSvg(o, r);
    o += "</div><div class=\"numbers\"><table class=\"fields\"><tr><th>pulses</th><td>" +
         grouped(r.histogram.total()) + "</td></tr><tr><th>literal bounds</th><td>" +
         brief(r.literal.shortMin, 2) + " to " + brief(r.literal.shortMax, 2) +
         " samples make a 0</td></tr>";
    if (r.learned)
        o += "<tr><th>learned bounds</th><td>" + brief(r.learned->shortMin, 2) + " to " +
             brief(r.learned->shortMax, 2) + " samples make a 0</td></tr>";
    o += "</table><p class=\"legend\"><span class=\"key sym5\"></span>too short (5) "
         "<span class=\"key sym0\"></span>short (0) <span class=\"key sym1\"></span>long (1)"
         "<br><span class=\"key literal\"></span>literal bounds";
    if (r.learned)
        o += " <span class=\"key learned\"></span>learned bounds";
    o += "</p></div></div>";

    o += "<h3>Files</h3>";
    if (r.files.empty())
        o += "<p>No file found.</p>";
    else
        filesTable(o, r);

    for (const WaveStrip &s : r.strips) {
        const HtmlFile *f =
            s.file >= 0 && s.file < static_cast<int>(r.files.size()) ? &r.files[s.file] : nullptr;
        o += "<figure class=\"wavestrip\" data-file=\"" + std::to_string(s.file) +
             "\" data-time=\"" + fixed(s.time_s(), 6) + "\" data-sample=\"" +
             std::to_string(s.focus_sample) + "\"><figcaption>";
        if (f)
            o += "File " + fileTag(f->index) + " " + shownName(f->name) + ", " +
                 statusText(f->status) + ": ";
        o += "at " + fixed(s.time_s(), 6) + " s (sample " + grouped(s.focus_sample) + ")";
        if (!s.caption.empty())
            o += ", " + htmlText(s.caption);
        o += "</figcaption><div class=\"pair\"><div class=\"picture wide-picture\">";
        stripSvg(o, s);
        o += "</div>";
        if (f && !f->fields.empty()) {
            o += "<div class=\"numbers\">";
            fieldsTable(o, *f);
            o += "</div>";
        }
        o += "</div></figure>";
    }
    o += "</section>";
}

const char *kStyle = R"(
:root{--ok:#2e7d32;--badblock:#c62828;--noblock:#ef6c00;--badheader:#6a1b9a}
*{box-sizing:border-box}
body{font:14px/1.4 system-ui,"Segoe UI",Helvetica,Arial,sans-serif;color:#1b1b1b;background:#fff;margin:0 auto;padding:16px 24px;max-width:1200px}
h1{font-size:22px;margin:0 0 12px}
h2{font-size:17px;margin:28px 0 4px;padding-top:8px;border-top:2px solid #888;word-break:break-all}
h3{font-size:14px;margin:14px 0 4px;text-transform:uppercase;letter-spacing:.05em;color:#555}
table{border-collapse:collapse;font-size:13px}
th,td{border:1px solid #ccc;padding:2px 6px;text-align:left;vertical-align:top}
thead th{background:#eee}
td.n{text-align:right;font-variant-numeric:tabular-nums}
td.bad,.error{color:var(--badblock);font-weight:600}
.meta{margin:0;color:#444}
.total{font-weight:600}
.wide{overflow-x:auto}
table.files{width:100%}
table.files td,table.fields td{overflow-wrap:break-word}
table.files td.long,table.fields td{overflow-wrap:anywhere}
table.files td:first-child,table.files td.status{white-space:nowrap}
td.name{font-family:ui-monospace,"DejaVu Sans Mono",monospace;white-space:pre-wrap}
.digest code{overflow-wrap:anywhere}
tr.s-ok td.status{color:var(--ok);font-weight:600}
tr.s-badblock td.status{color:var(--badblock);font-weight:600}
tr.s-noblock td.status{color:var(--noblock);font-weight:600}
tr.s-badheader td.status{color:var(--badheader);font-weight:600}
tr.s-notwritten td.status{color:var(--badheader);font-weight:600}
tr.s-badblock,tr.s-noblock,tr.s-badheader,tr.s-notwritten{background:#fff4f2}
table.fields th{background:#f4f4f4;font-weight:500;white-space:nowrap}
svg{display:block;width:100%;height:auto;font:11px system-ui,Helvetica,Arial,sans-serif}
svg text{fill:#222}
.pair{display:flex;flex-wrap:wrap;gap:16px;align-items:flex-start}
.picture{flex:0 1 560px;min-width:300px}
.wide-picture{flex:1 1 720px}
.numbers{flex:1 1 200px}
figure{margin:12px 0;padding:8px;border:1px solid #ddd;border-radius:4px}
figcaption{font-weight:600;margin-bottom:4px;word-break:break-all}
.legend{font-size:12px;color:#444;margin:4px 0}
.key{display:inline-block;width:12px;height:12px;margin:0 4px 0 10px;vertical-align:-2px;border:1px solid #0003}
.key.s-ok{background:var(--ok)}.key.s-badblock{background:var(--badblock)}
.key.s-noblock{background:var(--noblock)}.key.s-badheader{background:var(--badheader)}
.key.sym5{background:#9e9e9e}.key.sym0{background:#26a69a}.key.sym1{background:#3f51b5}
.key.literal{background:#000;height:3px;vertical-align:3px}
.key.learned{background:#e65100;height:3px;vertical-align:3px}
.track{fill:#f3f3f3;stroke:#bbb}
.gap{fill:#e0e0e0}
.gaplen{fill:#666;text-anchor:middle;font-size:10px}
.item.s-ok{fill:var(--ok)}.item.s-badblock{fill:var(--badblock)}
.item.s-noblock{fill:var(--noblock)}.item.s-badheader{fill:var(--badheader)}
.item.header{stroke:#000;stroke-width:.6}
.join{stroke-width:2}.join.s-ok{stroke:var(--ok)}.join.s-badblock{stroke:var(--badblock)}
.join.s-noblock{stroke:var(--noblock)}.join.s-badheader{stroke:var(--badheader)}
text.label{font-weight:600}
text.label.s-badblock{fill:var(--badblock)}text.label.s-noblock{fill:var(--noblock)}
text.label.s-badheader{fill:var(--badheader)}
.tick{stroke:#999;stroke-width:.6}
.envelope{fill:#90a4ae;stroke:#607d8b;stroke-width:.4}
.axis{stroke:#555;stroke-width:1}
.axislabel{fill:#444;font-size:10px}
.axistitle{fill:#444;font-size:11px}
.grid{stroke:#e4e4e4}
.bar.sym5{fill:#9e9e9e}.bar.sym0{fill:#26a69a}.bar.sym1{fill:#3f51b5}
.bound{stroke-width:1.5}
.bound.literal{stroke:#000;stroke-dasharray:4 3}
.bound.learned{stroke:#e65100}
.boundlabel{font-size:10px;font-weight:600}
.boundlabel.learned{fill:#e65100}
.run{fill:#e3f2fd}.run.misfit{fill:#ffcdd2}
.sym{font:600 12px ui-monospace,"DejaVu Sans Mono",monospace}
.sym.misfit{fill:var(--badblock)}
.mid{stroke:#bbb;stroke-dasharray:2 3}
.wave{fill:none;stroke:#0d47a1;stroke-width:1.2;stroke-linejoin:round}
.focus{stroke:var(--badblock);stroke-width:1.5;stroke-dasharray:3 2}
.focuslabel{fill:var(--badblock);font-weight:600}
footer{margin-top:24px;font-size:11px;color:#777}
@media print{
  body{max-width:none;padding:0;font-size:11px}
  @page{margin:12mm}
  *{-webkit-print-color-adjust:exact;print-color-adjust:exact}
  a{color:inherit;text-decoration:none}
  section.recording{break-before:page}
  section.recording:first-of-type{break-before:auto}
  figure,svg,table.summary,.pair{break-inside:avoid}
  .wide{overflow:visible}
  table.files{font-size:9px;table-layout:auto}
  table.files th,table.files td{padding:1px 3px;overflow-wrap:anywhere}
}
)";

} // namespace

uint64_t PulseHistogram::total() const
{
    uint64_t t = longer;
    for (uint64_t c : counts)
        t += c;
    return t;
}

double WaveStrip::time_s() const
{
    return sample_rate > 0 ? static_cast<double>(focus_sample) / sample_rate : 0.0;
}

std::string htmlText(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = static_cast<unsigned char>(s[i]);
        const size_t n = cp >= 0x80 ? decodeUtf8(s, i, cp) : 1;
        if (n == 0) {
            cp = static_cast<unsigned char>(s[i]);
            ++i;
        } else {
            i += n;
        }
        appendEscaped(out, cp);
    }
    return out;
}

std::string htmlBytes(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        appendEscaped(out, static_cast<unsigned char>(c));
    return out;
}

std::string hrefOf(std::string_view path)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    const size_t slash = path.find('/');
    if (path.substr(0, slash).find(':') != std::string_view::npos)
        out = "./";
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

std::string htmlReport(const HtmlBatch &batch)
{
    std::string o;
    size_t guess = 16384;
    for (const HtmlRecording &r : batch.recordings) {
        guess += 40000 + r.timeline.size() * 400;
        for (const WaveStrip &s : r.strips)
            guess += 8000 + std::min<size_t>(s.samples.size(), 2000) * 12;
    }
    o.reserve(guess);
    o += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>";
    o += htmlText(batch.title);
    o += "</title><style>";
    o += kStyle;
    o += "</style></head><body><h1>" + htmlText(batch.title) + "</h1>";
    summaryTable(o, batch);
    for (size_t i = 0; i < batch.recordings.size(); ++i)
        recordingSection(o, batch.recordings[i], i + 1);
    o += "<footer>";
    if (!batch.generator.empty())
        o += "<p class=\"generator\">Written by " + htmlText(batch.generator) +
             (batch.date.empty() ? ""
                                 : " on <time datetime=\"" + htmlText(batch.date) + "\">" +
                                       htmlText(batch.date) + "</time>") +
             ".</p>";
    o += "<p>Times are from the start of each recording. Sample numbers count from the "
         "recording's first sample.</p></footer></body></html>\n";
    return o;
}

} // namespace t2000::report
