#include "report/html_parts.h"

#include "report/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace t2000::report {

namespace {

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

} // namespace

namespace page {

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
double textWidth(size_t chars, double perChar)
{
    return perChar * static_cast<double>(chars);
}

} // namespace page

using namespace page;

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

int64_t WaveStrip::focus_number() const
{
    return std::llround(time_s() * number_rate);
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

} // namespace t2000::report
