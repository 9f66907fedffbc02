// The report writers on arbitrary contents: names, paths and messages of any
// bytes, any numbers. The JSON report must always parse and give back every
// byte of the name; the plain report must never fail.
#include "report/decode_report.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

// Reads the input as a stream of small values.
class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    int number() { return static_cast<int>(byte() | (byte() << 8) | (byte() << 16)) - 0x400000; }
    std::string text()
    {
        std::string s;
        for (size_t n = byte(); n > 0 && p_ < end_; --n)
            s.push_back(static_cast<char>(*p_++));
        return s;
    }

private:
    const uint8_t *p_, *end_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace t2000;
    Bytes in(data, size);
    DecodeRequest rq;
    rq.recording = in.text();
    rq.variant = in.byte() & 3;
    rq.avrlen = in.byte() % 101;
    DecodeResult r;
    static const ExitStatus statuses[] = {ExitStatus::Written, ExitStatus::Failed,
                                          ExitStatus::NoHeader, ExitStatus::NotOk};
    r.status = statuses[in.byte() & 3];
    r.message = in.text();
    r.symbolCount = static_cast<size_t>(in.number() & 0xFFFFFF);
    if (in.byte() & 1) {
        TapeEntry &e = r.file.entry;
        e.hdrpos = in.number() | 1;
        if (e.hdrpos <= 0)
            e.hdrpos = -e.hdrpos;
        e.header.name = in.text();
        for (int k = in.byte() % 8; k > 0; --k)
            r.file.fields.push_back({"FIELD", in.number()});
        for (uint8_t &b : e.header.header.hdr)
            b = in.byte();
        e.header.calc = in.byte();
    }
    for (int k = in.byte() % 12; k > 0; --k) {
        BlockRow row{in.number(), std::nullopt};
        if (in.byte() & 1)
            row.check = BlockCheck{in.byte(), in.byte()};
        r.candidates.push_back(row);
    }
    r.chosenRow = in.byte() % 11;
    r.file.output = in.text();
    r.file.outputSize = in.number();

    std::ostringstream plain, json;
    report::plainDecodeReport(plain, rq, r);
    report::jsonDecodeReport(json, rq, r);
    const nlohmann::json back = nlohmann::json::parse(json.str());
    if (r.hasHeader()) {
        // Each byte of the name (without its zero padding) is one code point.
        const std::string name = back.at("header").at("name").get<std::string>();
        const std::string_view want = report::trimmedName(r.file.entry.header.name);
        size_t cp = 0;
        for (size_t i = 0; i < name.size(); ++i)
            cp += (static_cast<unsigned char>(name[i]) & 0xC0) != 0x80;
        if (cp != want.size())
            std::abort();
    }
    return 0;
}
