// A recording read whole for a front end: every file found, nothing written,
// and for each file the symbols of the decoder that read it, in which its
// header lies where the scan says.
#include "session/recording.h"
#include "session/session.h"
#include "support/tapes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace t2000 {
namespace {

// Whether file f's header pattern starts where the scan says, in `bits`.
bool headerAt(const FileResult &f, const std::string &bits)
{
    const std::string pattern = headerVariant(f.entry.variant).pattern;
    return bits.compare(f.entry.at().offset(), pattern.size(), pattern) == 0;
}

TEST(Recording, EveryFileWithTheSymbolsOfTheDecoderThatReadIt)
{
    test::TempDir dir;
    const std::string three = dir.file("three.wav"), worn = dir.file("worn.wav");
    test::writeBytes(three, test::threeOnATape().wav);
    test::writeBytes(worn, test::wornRecording());

    Session s1;
    const RecordingResult r = readRecording(three, {}, s1);
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(r.outDir)) << "nothing is written";
    for (size_t k = 0; k < r.files.size(); ++k) {
        std::string bits;
        std::vector<int32_t> windows;
        symbolsOf(r, k, bits, windows);
        EXPECT_EQ(bits, r.bits) << "the walk read file " << k;
        EXPECT_TRUE(headerAt(r.files[k], bits)) << k;
        EXPECT_TRUE(r.files[k].output.empty());
    }

    Session s2;
    const RecordingResult w = readRecording(worn, {}, s2);
    size_t robust = w.files.size();
    for (size_t k = 0; k < w.files.size(); ++k)
        if (w.files[k].ok() && w.files[k].reader == Method::Robust)
            robust = k;
    ASSERT_LT(robust, w.files.size());
    std::string bits;
    std::vector<int32_t> windows;
    symbolsOf(w, robust, bits, windows);
    const FileResult &f = w.files[robust];
    EXPECT_EQ(bits, w.streams[static_cast<size_t>(f.recovered->pass)].bits);
    EXPECT_TRUE(headerAt(f, bits));
    EXPECT_GT(windows.at(f.entry.at().offset()), timing::kFirstWalkSample);
}

} // namespace
} // namespace t2000
