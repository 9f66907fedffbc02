// The pieces the HTML page is built from, shared by the files that draw
// them: text and numbers as the page writes them, and the pictures of a
// recording (the timeline, the pulse histogram, the waveform strips).
#pragma once

#include "report/html.h"

#include <cstdint>
#include <string>

namespace t2000::report::page {

// One code point as page text. Control characters, which a page may not
// carry as text, and non-characters are written as visible escapes.
void appendEscaped(std::string &out, uint32_t cp);

// v with `decimals` places, independent of the locale.
std::string fixed(double v, int decimals);
// v with up to `decimals` places, trailing zeros dropped.
std::string brief(double v, int decimals);
// A coordinate of a picture.
std::string px(double v);
// 1234567 as "1,234,567".
std::string grouped(uint64_t v);
std::string grouped(int64_t v);
// 10 to the power k as "1", "10", "100", "1k" ... "100M", "1G" ...
std::string compactCount(int k);
// A duration as "12.3 s" or "4 min 05.2 s".
std::string duration(double s);
// A time axis label.
std::string clockLabel(double t, double step);
// The step of 1, 2 or 5 times a power of ten that cuts span into about n parts.
double niceStep(double span, int n);

std::string statusClass(EntryStatus s);
// A file's status as the page shows it.
std::string fileStatusText(const HtmlFile &f);
// A file's number: "01".
std::string fileTag(int index);
// The name as shown in the page: quoted, escaped.
std::string shownName(const std::string &name);
// An estimate of a text's width in the pictures: a character of the 10 px
// sans-serif is about 5.8 px wide, one of the 11 px bold labels 7.8.
double textWidth(size_t chars, double perChar = 5.8);

// The pictures, appended to o as inline SVG.
void timelineSvg(std::string &o, const HtmlRecording &r);
void histogramSvg(std::string &o, const HtmlRecording &r);
void stripSvg(std::string &o, const WaveStrip &s);

} // namespace t2000::report::page
