/*
 * Draws two of the page's pictures as SVG text appended to the caller's string: the histogram of
 * low-run lengths and the waveform strip around a failure. Each function first sets up its mapping
 * from data to picture coordinates, and every later element goes through it, so bars, bounds,
 * labels and ticks line up. Elements are written back to front, as SVG paints later ones over
 * earlier ones. Colours and line styles are left to the page's CSS through the class names.
 */
#include "report/html_parts.h"

#include "core/timing.h"
#include "report/text.h"

#include <algorithm>
#include <cmath>

namespace t2000::report::page {

namespace {

// Sizes are in viewBox units, so the page can scale a picture without changing any coordinate
// here.
constexpr double kHistWidth = 560, kHistHeight = 230;
constexpr double kStripWidth = 1000, kStripHeight = 176;
// A symbol's label, one character of the 12 px monospace font, with a
// little room beside it.
constexpr double kSymbolLabelWidth = 9;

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
        // Bin L reaches from x0 + L * bw to x0 + (L + 1) * bw with length L at its middle, hence
        // the added half. The bounds 3 and 8 lie at 2.5 and 8.5, which puts the lines at 3 and 9
        // bin widths: the left edge of bin 3 and the right edge of bin 8.
        const double lx = x0 + (l.at + 0.5) * bw;
        o += "<line class=\"bound " + std::string(cls) + "\" data-bound=\"" + cls +
             "\" data-value=\"" + brief(l.value, 3) + "\" x1=\"" + px(lx) + "\" y1=\"" + px(top) +
             "\" x2=\"" + px(lx) + "\" y2=\"" + px(bottom) + "\"/>";
        o += "<text class=\"boundlabel " + std::string(cls) + "\" text-anchor=\"" +
             (left ? "end" : "start") + "\" x=\"" + px(left ? lx - 3 : lx + 3) + "\" y=\"" +
             px(labelY) + "\">" + brief(l.value, 2) + "</text>";
    }
}

} // namespace

void histogramSvg(std::string &o, const HtmlRecording &r)
{
    const PulseHistogram &h = r.histogram;
    const double x0 = 52, x1 = kHistWidth - 10, top = 34, bottom = kHistHeight - 40;
    // The extra column also keeps bins at 1 or more, so the division below holds for an empty
    // histogram.
    const size_t bins = h.counts.size() + 1; // the last column: longer runs
    const double bw = (x1 - x0) / static_cast<double>(bins);
    uint64_t most = h.longer;
    for (uint64_t c : h.counts)
        most = std::max(most, c);
    // Log scale: a count of 1 stands one unit high, each power of ten one
    // unit more.
    const int decades = most > 0 ? static_cast<int>(std::floor(std::log10(double(most)))) + 1 : 1;
    auto y = [&](uint64_t c) {
        // Zero is handled apart and lies on the base line. With 4 decades the scale has 5 units,
        // so a count of 1 stands at 1/5 of the height and 5,000 at about 4.7/5, just below the
        // top.
        const double units = c == 0 ? 0 : std::log10(double(c)) + 1;
        return bottom - units / (decades + 1) * (bottom - top);
    };

    o += "<svg class=\"histogram\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
         px(kHistWidth) + " " + px(kHistHeight) +
         "\" role=\"img\" aria-label=\"pulse-length histogram\">";
    // The count axis, a line at each power of ten.
    for (int k = 0; k <= decades; ++k) {
        // Rounded because pow may return a value just under the whole number, which a plain cast
        // would cut to one less.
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
        // Both bounds belong to the "0": with 3 and 8, length 2 is "5", 3 to 8 are "0" and 9 is
        // "1". The last column counts as "1" whatever the bounds are.
        const char *cls = last || len > r.literal.shortMax ? "sym1"
                          : len >= r.literal.shortMin      ? "sym0"
                                                           : "sym5";
        const std::string what = last ? std::to_string(L) + " samples or more"
                                      : std::to_string(L) + (L == 1 ? " sample" : " samples");
        // Empty bins get no bar. The others leave a gap of one unit between them, but stay at
        // least half a unit wide when there are many bins.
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
    // The loop stops before the last column, which stands for a range and gets its own label
    // below.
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
    // The literal labels stand higher and to the right of their lines, the learned ones lower and
    // to the left, so that they stay readable where the two pairs of bounds lie close together.
    boundLines(o, r.literal, "literal", x0, bw, top - 8, bottom, top - 10, false);
    if (r.learned)
        boundLines(o, *r.learned, "learned", x0, bw, top + 6, bottom, top + 4, true);
    o += "</svg>";
}

void stripSvg(std::string &o, const WaveStrip &s)
{
    const double x0 = 10, x1 = kStripWidth - 10, waveTop = 26, waveBottom = 112;
    const size_t n = s.samples.size();
    // A rate of zero or less would spoil the division that gives the axis its times, so the
    // standard rate takes its place.
    const double rate = s.sample_rate > 0 ? s.sample_rate : timing::kSampleRate;
    // At least 1, so that x() does not divide by zero when the strip has no samples.
    const double width = std::max<double>(static_cast<double>(n), 1);
    // Maps an offset in samples to the picture: 0 is the left edge at 10, n the right edge at 990.
    // Offsets count from the strip's first sample, not the recording's.
    auto x = [&](double offset) { return x0 + offset / width * (x1 - x0); };
    // Level 1 lies at 26, 0 at 69 and -1 at 112; the clamp keeps louder samples from running into
    // the labels.
    auto y = [&](float v) {
        return (waveTop + waveBottom) / 2 - std::clamp(v, -1.0f, 1.0f) * (waveBottom - waveTop) / 2;
    };

    o += "<svg class=\"strip\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
         px(kStripWidth) + " " + px(kStripHeight) + "\" role=\"img\" aria-label=\"waveform\">";
    // The low runs behind the waveform, the symbols under them. A label
    // goes only where it does not cover another: the symbols that did not
    // fit take their places first, the others where room is left.
    std::vector<double> centre(s.symbols.size());
    for (size_t k = 0; k < s.symbols.size(); ++k) {
        const StripSymbol &sym = s.symbols[k];
        const double sx0 = x(static_cast<double>(sym.offset));
        // A run of length 0 is drawn as one sample, so it still has a width and a centre for its
        // label.
        const double sx1 = x(static_cast<double>(sym.offset + std::max(sym.length, 1)));
        centre[k] = (sx0 + sx1) / 2;
        const std::string cls = sym.misfit ? "run misfit" : "run";
        o += "<rect class=\"" + cls + "\" x=\"" + px(sx0) + "\" y=\"" + px(waveTop) +
             "\" width=\"" + px(std::max(sx1 - sx0, 1.0)) + "\" height=\"" +
             px(waveBottom - waveTop) + "\"/>";
    }
    std::vector<double> taken; // the centres of the labels placed
    std::vector<bool> shown(s.symbols.size(), false);
    // Misfits go first, then the rest. With centres at 100, 106 and 115 and a misfit at 106, the
    // label at 100 is dropped, being 6 away, and the one at 115 stays, being exactly 9 away.
    for (bool misfits : {true, false})
        for (size_t k = 0; k < s.symbols.size(); ++k) {
            if (s.symbols[k].misfit != misfits)
                continue;
            const bool free = std::none_of(taken.begin(), taken.end(), [&](double c) {
                return std::abs(c - centre[k]) < kSymbolLabelWidth;
            });
            if (free) {
                taken.push_back(centre[k]);
                shown[k] = true;
            }
        }
    // Written in a pass of its own, in the order of the symbols; one without a label keeps its
    // rectangle.
    for (size_t k = 0; k < s.symbols.size(); ++k) {
        if (!shown[k])
            continue;
        const StripSymbol &sym = s.symbols[k];
        o += "<text class=\"sym" + std::string(sym.misfit ? " misfit" : "") +
             "\" text-anchor=\"middle\" x=\"" + px(centre[k]) + "\" y=\"" + px(waveBottom + 16) +
             "\">";
        // The cast to unsigned char comes first because a negative char would otherwise turn into
        // a huge code point.
        appendEscaped(o, static_cast<unsigned char>(sym.symbol));
        o += "</text>";
    }
    o += "<line class=\"mid\" x1=\"" + px(x0) + "\" y1=\"" + px(y(0)) + "\" x2=\"" + px(x1) +
         "\" y2=\"" + px(y(0)) + "\"/>";
    // The waveform: a point per sample, or the lowest and highest sample of
    // each of about 1,000 columns when there are more.
    std::string pts;
    constexpr size_t kColumns = 1000;
    // Up to 2,000 samples are drawn one by one; beyond that the line keeps 2,000 points, two per
    // column, however long the strip is.
    if (n <= 2 * kColumns) {
        pts.reserve(n * 12);
        for (size_t i = 0; i < n; ++i)
            pts += px(x(i + 0.5)) + "," + px(y(s.samples[i])) + " ";
    } else {
        pts.reserve(kColumns * 24);
        for (size_t c = 0; c < kColumns; ++c) {
            // Each column ends where the next begins, so no sample is skipped: with n = 4,410 the
            // first takes samples 0 to 3, the second 4 to 7 and the last 4,405 to 4,409.
            const size_t a = c * n / kColumns, b = std::max(a + 1, (c + 1) * n / kColumns);
            const auto [lo, hi] = std::minmax_element(s.samples.begin() + a, s.samples.begin() + b);
            // Compares positions, not levels: if the lowest sample comes first the line is drawn
            // upwards, else downwards, which keeps the order in which the signal moved.
            const bool rising = lo < hi;
            const double cx = x((a + b) / 2.0);
            pts += px(cx) + "," + px(y(rising ? *lo : *hi)) + " " + px(cx) + "," +
                   px(y(rising ? *hi : *lo)) + " ";
        }
    }
    if (!pts.empty()) {
        // Drops the space after the last point. The check above is needed because pop_back on an
        // empty string is undefined.
        pts.pop_back();
        o += "<polyline class=\"wave\" points=\"" + pts + "\"/>";
    }
    // The place the strip was cut around, with its time.
    const double fx = x(static_cast<double>(s.focus_sample - s.first_sample));
    o += "<line class=\"focus\" x1=\"" + px(fx) + "\" y1=\"" + px(waveTop - 6) + "\" x2=\"" +
         px(fx) + "\" y2=\"" + px(waveBottom + 2) + "\"/>";
    // In the right half the label goes to the left of the line, so that its text stays inside the
    // picture.
    const bool right = fx > (x0 + x1) / 2;
    o += "<text class=\"focuslabel\" text-anchor=\"" + std::string(right ? "end" : "start") +
         "\" x=\"" + px(right ? fx - 4 : fx + 4) + "\" y=\"" + px(waveTop - 10) + "\">" +
         fixed(s.time_s(), 6) + " s, sample " + grouped(s.focus_number()) + "</text>";
    // The time axis: a tick each millisecond, labelled in the recording's time.
    const double axisY = waveBottom + 28;
    o += "<line class=\"axis\" x1=\"" + px(x0) + "\" y1=\"" + px(axisY) + "\" x2=\"" + px(x1) +
         "\" y2=\"" + px(axisY) + "\"/>";
    const double t0 = s.first_sample / rate, t1 = (s.first_sample + n) / rate;
    // The spacing follows the strip's length: about ten parts, so 50 ms gets ticks roughly 5 ms
    // apart.
    const double step = niceStep(t1 - t0, 10);
    // Starts at the first multiple of step inside the strip. The small allowances keep a tick that
    // falls exactly on either end, which rounding in the division or in the repeated addition
    // could otherwise push out.
    for (double t = std::ceil(t0 / step - 1e-9) * step; t <= t1 + 1e-12; t += step) {
        const double tx = x((t - t0) * rate);
        o += "<line class=\"axis\" x1=\"" + px(tx) + "\" y1=\"" + px(axisY) + "\" x2=\"" + px(tx) +
             "\" y2=\"" + px(axisY + 4) + "\"/>";
        // Labels within 30 units of an end are anchored inwards, so that they are not cut off at
        // the picture's edge.
        const char *anchor = tx < x0 + 30 ? "start" : tx > x1 - 30 ? "end" : "middle";
        o += "<text class=\"axislabel\" text-anchor=\"" + std::string(anchor) + "\" x=\"" + px(tx) +
             "\" y=\"" + px(axisY + 16) + "\">" + fixed(t, 4) + " s</text>";
    }
    o += "</svg>";
}

} // namespace t2000::report::page
