/*
 * Draws a recording's timeline as one SVG element appended to a string. timelineSvg first settles
 * a Layout, whose x() turns seconds into picture coordinates for the helpers, and then appends the
 * parts from back to front: track, gaps, joining lines, items, labels, level band and axis. SVG
 * paints in document order, so the order of these calls decides what covers what. fileSpans
 * condenses the items into extents in order of start, which the gaps, joins and labels share.
 */
#include "report/html_parts.h"

#include "report/text.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace t2000::report::page {

namespace {

constexpr double kTimelineWidth = 1000;
// Layout::laneTop is derived from the number and height of the rows, so another row moves the
// whole picture below it down.
constexpr int kLabelRows = 4;
constexpr double kRowHeight = 13;

// The extent of one file; file indexes HtmlRecording::files and is negative for an item that
// belongs to none.
struct FileSpan {
    int file = -1;
    std::string label; // raw bytes
    EntryStatus status = EntryStatus::Ok;
    double start = 0, end = 0;
};

// Compares the enumerators' numbers, so it gives the worse status only while EntryStatus is
// declared from best to worst.
EntryStatus worse(EntryStatus a, EntryStatus b)
{
    return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

// Where the timeline's parts lie: the time axis from x0 to x1 over span
// seconds, the lane the files lie on, the level band under it.
struct Layout {
    double x0 = 12, x1 = kTimelineWidth - 12;
    // x() divides by this, so it must stay above 0.
    double span = 1;
    // Each default builds on members declared before it, so their order matters. With 4 rows of 13
    // the lane runs from 60 to 86 and the level band from 96 to 124.
    double laneTop = kLabelRows * kRowHeight + 8, laneBottom = laneTop + 26;
    double envTop = laneBottom + 10, envBottom = envTop + 28;
    // Times outside 0 to span land on the nearer edge. With a span of 100 s, 25 s lies at 12 +
    // 0.25 * 976 = 256.
    double x(double t) const { return x0 + std::clamp(t, 0.0, span) / span * (x1 - x0); }
};

// The files' extents, from the first of their items to the last, in the
// order they start.
std::vector<FileSpan> fileSpans(const HtmlRecording &r)
{
    std::vector<FileSpan> spans;
    // File index to its position in spans; the positions hold only until the sort below.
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
        // An item without a file gets a span of its own and is not merged with others.
        spans.push_back({it.file, it.label, it.status, it.start_s, it.end_s});
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [](const FileSpan &a, const FileSpan &b) { return a.start < b.start; });
    return spans;
}

// The gaps between the files, with their lengths where there is room.
void gaps(std::string &o, const Layout &l, const std::vector<FileSpan> &spans)
{
    // The latest end seen so far, not the end of the previous file.
    double from = 0;
    auto gap = [&](double a, double b) {
        // Files that touch or overlap leave no gap between them.
        if (b - a <= 0)
            return;
        const double gx0 = l.x(a), gx1 = l.x(b);
        o += "<rect class=\"gap\" x=\"" + px(gx0) + "\" y=\"" + px(l.laneTop) + "\" width=\"" +
             px(std::max(gx1 - gx0, 0.5)) + "\" height=\"" + px(l.laneBottom - l.laneTop) +
             "\"><title>gap " + fixed(a, 3) + " s to " + fixed(b, 3) + " s (" + fixed(b - a, 3) +
             " s)</title></rect>";
        const std::string text = duration(b - a);
        if (gx1 - gx0 > textWidth(text.size()) + 8)
            o += "<text class=\"gaplen\" x=\"" + px((gx0 + gx1) / 2) + "\" y=\"" +
                 px((l.laneTop + l.laneBottom) / 2 + 4) + "\">" + text + "</text>";
    };
    for (const FileSpan &s : spans) {
        gap(from, s.start);
        // A file may lie inside a longer one: after 0 to 10 s and 2 to 5 s, this stays at 10.
        from = std::max(from, s.end);
    }
    gap(from, l.span);
}

// The headers and blocks: a block fills the lane, a header stands out of
// it; each at least 2 px wide.
void items(std::string &o, const Layout &l, const HtmlRecording &r)
{
    for (const TimelineItem &it : r.timeline) {
        const bool header = it.kind == TimelineItem::Kind::Header;
        double ix0 = l.x(it.start_s), ix1 = l.x(it.end_s);
        // A short item is widened around its middle so that it stays visible: 1 s of a 1000 s span
        // would be just 0.976 wide.
        if (ix1 - ix0 < 2) {
            const double mid = (ix0 + ix1) / 2;
            ix0 = mid - 1;
            ix1 = mid + 1;
        }
        const double top = header ? l.laneTop - 5 : l.laneTop + 3;
        const double bottom = header ? l.laneBottom + 5 : l.laneBottom - 3;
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
}

// The files' labels, each in the first row where it does not run into the
// label before it. Where no row has room for the whole label, the file's
// number stands alone, the name in its tooltip.
void labels(std::string &o, const Layout &l, const HtmlRecording &r,
            const std::vector<FileSpan> &spans)
{
    // Where the last label of each row ends, with its spacing; the very low start lets a first
    // label fit into any row.
    double rowEnd[kLabelRows];
    std::fill(std::begin(rowEnd), std::end(rowEnd), -1e9);
    // Moves a label left when it would pass the right edge, but not beyond 0. lx is set even when
    // no row has room, row only on success.
    auto place = [&](double start, double w, int &row, double &lx) {
        lx = std::max(std::min(start, l.x1 - w), 0.0);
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
        // Counted before escaping, since an ampersand takes five characters in the markup but is
        // drawn as one.
        const size_t chars = tag.size() + (tag.empty() ? 0 : 1) + name.size();
        const double sx = l.x(s.start);
        int row = 0;
        double lx = 0, w = textWidth(chars, 7.8);
        std::string text = tag.empty() ? htmlBytes(name) : tag + " " + htmlBytes(name);
        if (!place(sx, w, row, lx) && !tag.empty() &&
            place(sx, textWidth(tag.size(), 7.8), row, lx)) {
            w = textWidth(tag.size(), 7.8);
            text = tag + "<title>" + tag + " " + htmlBytes(name) + "</title>";
        } else if (rowEnd[row] >= lx) {
            // Reached only when no row had room, as a successful place leaves the row's end left
            // of lx. The row that ends first takes the label.
            row = static_cast<int>(std::min_element(std::begin(rowEnd), std::end(rowEnd)) -
                                   std::begin(rowEnd));
        }
        rowEnd[row] = lx + w + 5;
        const double ly = (row + 1) * kRowHeight;
        o += "<line class=\"tick\" x1=\"" + px(sx) + "\" y1=\"" + px(ly + 2) + "\" x2=\"" + px(sx) +
             "\" y2=\"" + px(l.laneTop - 5) + "\"/>";
        o += "<text class=\"label " + statusClass(s.status) + "\" x=\"" + px(lx) + "\" y=\"" +
             px(ly) + "\">" + text + "</text>";
    }
}

// The recording's level, column by column.
void envelope(std::string &o, const Layout &l, const HtmlRecording &r)
{
    // The caller must have checked that the envelope is set, not empty, and has as many lows as
    // highs.
    const Envelope &e = *r.envelope;
    const size_t n = e.low.size();
    // Items may end after the recording's stated duration; the level then covers just the first
    // part of the axis.
    const double covered = r.duration_s > 0 ? r.duration_s : l.span;
    const double ex1 = l.x(covered);
    // Picture y grows downwards, so the level is subtracted: +1 gives 96, 0 gives 110 and -1 gives
    // 124.
    auto ey = [&](float v) {
        return (l.envTop + l.envBottom) / 2 -
               std::clamp(v, -1.0f, 1.0f) * (l.envBottom - l.envTop) / 2;
    };
    std::string pts;
    pts.reserve(n * 20);
    // The highs run left to right and the lows come back right to left, which closes the outline;
    // 0.5 puts a point in the middle of its column.
    for (size_t i = 0; i < n; ++i)
        pts += px(l.x0 + (i + 0.5) * (ex1 - l.x0) / n) + "," + px(ey(e.high[i])) + " ";
    for (size_t i = n; i-- > 0;)
        pts += px(l.x0 + (i + 0.5) * (ex1 - l.x0) / n) + "," + px(ey(e.low[i])) + " ";
    pts.pop_back();
    o += "<polygon class=\"envelope\" points=\"" + pts + "\"/>";
}

// The time axis at axisY.
void timeAxis(std::string &o, const Layout &l, double axisY)
{
    o += "<line class=\"axis\" x1=\"" + px(l.x0) + "\" y1=\"" + px(axisY) + "\" x2=\"" + px(l.x1) +
         "\" y2=\"" + px(axisY) + "\"/>";
    const double step = niceStep(l.span, 10);
    // Multiplying k avoids a rounding error that grows with each step, and 1e-9 keeps a tick that
    // falls on the end. A span of 95 s gives steps of 10 s, labelled 0 to 90.
    for (int k = 0; k * step <= l.span + 1e-9; ++k) {
        const double t = k * step, tx = l.x(t);
        o += "<line class=\"axis\" x1=\"" + px(tx) + "\" y1=\"" + px(axisY) + "\" x2=\"" + px(tx) +
             "\" y2=\"" + px(axisY + 4) + "\"/>";
        // The outermost labels are anchored inwards so that they do not run out of the picture.
        const char *anchor = k == 0 ? "start" : tx > l.x1 - 20 ? "end" : "middle";
        o += "<text class=\"axislabel\" text-anchor=\"" + std::string(anchor) + "\" x=\"" + px(tx) +
             "\" y=\"" + px(axisY + 16) + "\">" + clockLabel(t, step) + "</text>";
    }
}

} // namespace

void timelineSvg(std::string &o, const HtmlRecording &r)
{
    Layout l;
    l.span = r.duration_s;
    for (const TimelineItem &it : r.timeline)
        l.span = std::max(l.span, it.end_s);
    // An empty recording would otherwise make x() divide by 0.
    if (l.span <= 0)
        l.span = 1;
    const bool withEnvelope =
        r.envelope && !r.envelope->low.empty() && r.envelope->low.size() == r.envelope->high.size();
    // Without a level band the axis moves up to the lane: 94 instead of 132.
    const double axisY = (withEnvelope ? l.envBottom : l.laneBottom) + 8;
    const double height = axisY + 22;

    o += "<svg class=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
         px(kTimelineWidth) + " " + px(height) + "\" role=\"img\" aria-label=\"timeline\">";
    // The track the files lie on.
    o += "<rect class=\"track\" x=\"" + px(l.x0) + "\" y=\"" + px(l.laneTop) + "\" width=\"" +
         px(l.x1 - l.x0) + "\" height=\"" + px(l.laneBottom - l.laneTop) + "\"/>";
    const std::vector<FileSpan> spans = fileSpans(r);
    gaps(o, l, spans);
    // A file's items joined by a thin line of its status.
    for (const FileSpan &s : spans) {
        const double y = (l.laneTop + l.laneBottom) / 2;
        o += "<line class=\"join " + statusClass(s.status) + "\" x1=\"" + px(l.x(s.start)) +
             "\" y1=\"" + px(y) + "\" x2=\"" + px(l.x(s.end)) + "\" y2=\"" + px(y) + "\"/>";
    }
    items(o, l, r);
    labels(o, l, r, spans);
    if (withEnvelope)
        envelope(o, l, r);
    timeAxis(o, l, axisY);
    o += "</svg>";
}

} // namespace t2000::report::page
