// Recordings made from known bytes by another tape generator and passed
// through damage and recording chains nobody on the project chose (the
// corpus folder beside the project, see its README). For each recording, the
// robust decoder alone and auto must recover every file the truth lists and
// report each file the truth marks as lost as not ok, and no method may write
// a file that is not one of them.
//
// The folder is found at T2000_CORPUS (the environment) or where the build
// was told it lies; where it is absent the tests skip, saying so.
#include "support/cli_run.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace t2000 {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string corpusDir()
{
    if (const char *env = std::getenv("T2000_CORPUS"); env && *env)
        return env;
    return T2000_CORPUS_DIR;
}

// The truth files of the folder, by name; one empty entry when there is no
// folder, so that the test says why it skips.
std::vector<std::string> truthFiles()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(corpusDir(), ec))
        if (e.path().extension() == ".json")
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    if (names.empty())
        names.push_back("");
    return names;
}

std::vector<uint8_t> fromHex(const std::string &hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct Tally {
    int right = 0, wrong = 0, listed = 0;
    int notOk = 0; // files reported and not ok
};

// One scan of the recording with the method: how many of the listed files it
// wrote byte for byte, and how many files it wrote that are none of them.
Tally scanWith(const std::string &recording, const std::vector<std::vector<uint8_t>> &want,
               const std::string &method)
{
    test::TempDir dir;
    const test::CliRun r =
        test::cli({"scan", recording, "--method", method, "--out-dir", dir.file("out"), "--json"});
    Tally t;
    t.listed = static_cast<int>(want.size());
    const Json j = Json::parse(r.out);
    std::vector<std::vector<uint8_t>> written;
    for (const Json &f : j["recordings"][0]["files"]) {
        t.notOk += f["status"] != "ok";
        if (f["output"].is_string())
            written.push_back(test::readBytes(f["output"].get<std::string>()));
    }
    for (const auto &w : want)
        t.right += std::find(written.begin(), written.end(), w) != written.end();
    for (const auto &w : written)
        t.wrong += std::find(want.begin(), want.end(), w) == want.end();
    return t;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, EveryListedFileRightAndNoWrongFile)
{
    if (GetParam().empty())
        GTEST_SKIP() << "no recordings at " << corpusDir()
                     << " (set T2000_CORPUS to the folder of recordings and truth files)";
    const fs::path truth = fs::path(corpusDir()) / (GetParam() + ".json");
    std::ifstream in(truth);
    const Json t = Json::parse(in);
    const std::string recording = (fs::path(corpusDir()) / t["file"].get<std::string>()).string();
    std::vector<std::vector<uint8_t>> want;
    int lost = 0; // files damaged beyond repair on purpose
    for (const Json &f : t["files"]) {
        if (f.is_string())
            want.push_back(fromHex(f.get<std::string>()));
        else
            ++lost;
    }

    std::string line = GetParam();
    for (const char *method : {"literal", "robust", "auto"}) {
        SCOPED_TRACE(method);
        const Tally got = scanWith(recording, want, method);
        char buf[64];
        std::snprintf(buf, sizeof buf, "  %s %d/%d", method, got.right, got.listed);
        line += buf;
        EXPECT_EQ(got.wrong, 0) << "a file that is not on the tape was written";
        if (std::string(method) != "literal") {
            EXPECT_EQ(got.right, got.listed) << "a listed file was not recovered";
            EXPECT_GE(got.notOk, lost) << "a file damaged beyond repair was not reported";
        }
    }
    std::printf("%s\n", line.c_str());
}

INSTANTIATE_TEST_SUITE_P(Recordings, Corpus, ::testing::ValuesIn(truthFiles()),
                         [](const ::testing::TestParamInfo<std::string> &p) {
                             return p.param.empty() ? std::string("absent") : p.param;
                         });

} // namespace
} // namespace t2000
