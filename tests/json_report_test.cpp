// The JSON reports read back with a full JSON parser: every name byte is one
// code point, paths keep their UTF-8, and a byte that is not UTF-8 stands for
// itself, with the path's bytes beside it.
#include "cli/cli.h"

#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/synth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace t2000 {
namespace {

using test::sampleTape;
using test::TempDir;

TEST(JsonReport, NamesAndPathsReadBackAsWritten)
{
    TempDir dir;
    synth::Tape t = sampleTape(0);
    t.name = {'A', 0x00, 0x1F, 0x7F, 0x80, 0x9B, 0xFF};
    // A path in UTF-8 (e acute, the euro sign) with one byte that is not.
    const std::string rec = dir.file("tape-\xC3\xA9-\xE2\x82\xAC-\xFF.wav");
    synth::writeFile(rec, synth::synthesize(t).wav);

    std::ostringstream out, err;
    ASSERT_EQ(runCli({"decode", rec, "--json"}, out, err), 0) << err.str();
    const std::string text = out.str();
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
    })) << "every character outside ASCII is escaped";
    const nlohmann::json j = nlohmann::json::parse(text);

    // The trailing zeros are padding; the zero inside the name is not.
    EXPECT_EQ(j["header"]["name"], std::string("A\0\x1F\x7F\xC2\x80\xC2\x9B\xC3\xBF", 10));
    std::vector<int> bytes = j["header"]["nameBytes"];
    EXPECT_EQ(bytes, (std::vector<int>{'A', 0, 0x1F, 0x7F, 0x80, 0x9B, 0xFF, 0, 0, 0}));

    // The path as text, with the byte that is not UTF-8 read as Latin-1, and
    // beside it the bytes it is made of.
    const std::string asText = dir.file("tape-\xC3\xA9-\xE2\x82\xAC-\xC3\xBF.wav");
    EXPECT_EQ(j["recording"], asText);
    EXPECT_EQ(j["output"], asText.substr(0, asText.size() - 4) + ".xex");
    auto bytesOf = [](const std::string &s) {
        return std::vector<int>(reinterpret_cast<const unsigned char *>(s.data()),
                                reinterpret_cast<const unsigned char *>(s.data()) + s.size());
    };
    const std::string xex = rec.substr(0, rec.size() - 4) + ".xex";
    EXPECT_EQ(j["recordingBytes"].get<std::vector<int>>(), bytesOf(rec));
    EXPECT_EQ(j["outputBytes"].get<std::vector<int>>(), bytesOf(xex));

    // So does the scan's report, for the recording, its folder and each file.
    std::ostringstream scanOut, scanErr;
    ASSERT_EQ(runCli({"scan", rec, "--out-dir", dir.file("out-\xFF"), "--json"}, scanOut, scanErr),
              0)
        << scanErr.str();
    const nlohmann::json scan = nlohmann::json::parse(scanOut.str());
    const nlohmann::json &one = scan["recordings"][0];
    EXPECT_EQ(one["recordingBytes"].get<std::vector<int>>(), bytesOf(rec));
    EXPECT_EQ(one["outDirBytes"].get<std::vector<int>>(), bytesOf(dir.file("out-\xFF")));
    const std::string written = one["files"][0]["output"];
    const std::string file = std::filesystem::path(written).filename().string();
    EXPECT_EQ(one["files"][0]["outputBytes"].get<std::vector<int>>(),
              bytesOf(dir.file("out-\xFF") + "/" + file));

    // The keys keep the order scripts have always seen.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto it = ordered.begin(); it != ordered.end(); ++it)
        keys.push_back(it.key());
    const std::vector<std::string> first = {
        "recording",  "avrlen",    "symbols", "variant",    "variantText", "layout", "header",
        "candidates", "chosenRow", "output",  "outputSize", "status",      "message"};
    ASSERT_GE(keys.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + first.size()), first);
}

} // namespace
} // namespace t2000
