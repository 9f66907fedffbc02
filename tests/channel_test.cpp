// The magnetic tape channel of the synthesizer (synth/channel.h): a default
// channel leaves the pulses as the plain renderer plays them, each effect
// shapes them more from mild to severe, and the codecs keep the recording's
// time.
#include "support/cli_run.h"
#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/channel.h"
#include "synth/damage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace t2000 {
namespace {

using synth::Channel;
using synth::ChannelEffect;
using synth::Severity;

synth::Signal quietSignal()
{
    synth::Signal s;
    s.amplitude = 80;
    s.noise = 4;
    s.seed = 11;
    s.leadPilot = 300;
    return s;
}

TEST(Channel, ADefaultChannelIsTheSquareRecording)
{
    const synth::Tape t = test::sampleTape(0, 60);
    const synth::Signal s = quietSignal();
    synth::Damage d;
    d.seed = 5;
    const synth::FloatRecording plain = synth::render(t, s, d);
    const synth::FloatRecording through = synth::renderThroughChannel(t, s, Channel{}, 5);
    ASSERT_EQ(through.samples.size(), plain.samples.size());
    for (size_t n = 0; n < plain.samples.size(); ++n)
        ASSERT_NEAR(through.samples[n], plain.samples[n], 1e-5) << "sample " << n;
    EXPECT_EQ(through.symbols, plain.symbols);
    ASSERT_EQ(through.pulseStart.size(), plain.pulseStart.size());
    for (size_t k = 0; k < plain.pulseStart.size(); ++k)
        ASSERT_NEAR(through.pulseStart[k], plain.pulseStart[k], 1e-6);
}

double rmsDifference(const std::vector<float> &a, const std::vector<float> &b)
{
    double sum = 0;
    const size_t n = std::min(a.size(), b.size());
    for (size_t k = 0; k < n; ++k)
        sum += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(sum / static_cast<double>(n));
}

// Each preset does something, and more the more severe it is: a setting
// that is not wired through leaves the recording as it was. The transport's
// effects are measured by how far they move the pulses, the others by how
// far the samples move.
TEST(Channel, EachEffectShapesThePulsesMoreFromMildToSevere)
{
    const synth::Tape t = test::sampleTape(0, 150);
    synth::Signal s = quietSignal();
    s.noise = 0;
    const synth::FloatRecording clean = synth::renderThroughChannel(t, s, Channel{}, 1);
    for (int e = 0; e < synth::kChannelEffects; ++e) {
        const auto effect = static_cast<ChannelEffect>(e);
        SCOPED_TRACE(synth::channelEffectName(effect));
        double last = 0;
        for (Severity v : {Severity::Mild, Severity::Moderate, Severity::Severe}) {
            const Channel c = synth::channelPreset(effect, v);
            const synth::FloatRecording r = synth::renderThroughChannel(t, s, c, 1);
            EXPECT_EQ(r.rate, c.rate);
            EXPECT_EQ(r.symbols, clean.symbols);
            if (c.rate != clean.rate)
                continue; // another time base: only its rate and length to check
            EXPECT_NEAR(static_cast<double>(r.samples.size()),
                        static_cast<double>(clean.samples.size()),
                        0.05 * static_cast<double>(clean.samples.size()));
            // The transport moves the pulses: how far, beside how the samples
            // of the channel without its transport differ (samples that no
            // longer line up stop telling how much they differ).
            double moved = 0;
            for (size_t k = 0; k < r.pulseStart.size(); ++k)
                moved = std::max(moved, std::abs(r.pulseStart[k] - clean.pulseStart[k]));
            Channel still = c;
            still.drift = still.wowDepth = still.wow2Depth = still.flutterDepth = still.scrape = 0;
            const double d =
                moved +
                rmsDifference(synth::renderThroughChannel(t, s, still, 1).samples, clean.samples);
            EXPECT_GT(d, last) << synth::severityName(v) << ": " << synth::describe(c);
            last = d;
        }
    }
}

// Under drift, wow and flutter the recording's truth still says where each
// pulse begins: the low half-wave starts at its pulse's start.
TEST(Channel, TheTransportsPulseStartsAreWhereThePulsesAre)
{
    const synth::Tape t = test::sampleTape(2, 200);
    synth::Signal s = quietSignal();
    s.noise = 0;
    Channel c = synth::combine(synth::channelPreset(ChannelEffect::Drift, Severity::Severe),
                               synth::channelPreset(ChannelEffect::Wow, Severity::Severe));
    c = synth::combine(c, synth::channelPreset(ChannelEffect::Flutter, Severity::Severe));
    const synth::FloatRecording r = synth::renderThroughChannel(t, s, c, 4);
    const synth::FloatRecording still = synth::renderThroughChannel(t, s, Channel{}, 4);
    double moved = 0;
    for (size_t k = 1; k + 1 < r.pulseStart.size(); ++k) {
        const long at = std::lround(r.pulseStart[k]);
        ASSERT_GT(r.samples[static_cast<size_t>(at - 2)], 0.0f) << "symbol " << k;
        ASSERT_LT(r.samples[static_cast<size_t>(at + 1)], 0.0f) << "symbol " << k;
        moved = std::max(moved, std::abs(r.pulseStart[k] - still.pulseStart[k]));
    }
    EXPECT_GT(moved, 100.0); // the transport did move them
}

TEST(Channel, RefusesSettingsOutOfRange)
{
    const synth::Tape t = test::sampleTape(0, 10);
    std::vector<std::pair<const char *, Channel>> bad;
    auto add = [&](const char *what, auto set) {
        Channel c;
        set(c);
        bad.emplace_back(what, c);
    };
    add("negative gap", [](Channel &c) { c.gapUm = -1; });
    add("spacing not a number", [](Channel &c) { c.spacingUm = std::nan(""); });
    add("hysteresis past the current", [](Channel &c) { c.hysteresis = 0.95; });
    add("print-through above the signal", [](Channel &c) { c.printDb = 3; });
    add("speed deviations of a half", [](Channel &c) {
        c.wowDepth = 0.3;
        c.flutterDepth = 0.2;
    });
    add("no capture gain", [](Channel &c) { c.drive = 0; });
    add("12 bits", [](Channel &c) { c.bits = 12; });
    add("no rate", [](Channel &c) { c.rate = 0; });
    add("Opus at 44.1 kHz", [](Channel &c) { c.codec = synth::Codec::Opus; });
    add("MP3 at 10 kHz", [](Channel &c) {
        c.codec = synth::Codec::Mp3;
        c.rate = 10000;
    });
    add("a codec without a bit rate", [](Channel &c) {
        c.codec = synth::Codec::Mp3;
        c.kbps = 0;
    });
    add("a dropout of negative length", [](Channel &c) { c.dropouts = {{0.5, -3, 6, 1}}; });
    for (const auto &[what, c] : bad)
        EXPECT_THROW(synth::renderThroughChannel(t, {}, c, 1), std::invalid_argument) << what;
}

// The lag at which `b` best matches `a` over the data block.
int bestLag(const synth::FloatRecording &a, const synth::FloatRecording &b)
{
    const size_t from = static_cast<size_t>(a.pulseStart[a.blockIndex]);
    const size_t to = static_cast<size_t>(a.pulseStart.back());
    int best = 0;
    double bestSum = -1e300;
    for (int lag = -100; lag <= 100; ++lag) {
        double sum = 0;
        for (size_t n = from; n < to; ++n)
            sum += static_cast<double>(a.samples[n]) * b.samples[n + static_cast<size_t>(lag)];
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

TEST(Channel, TheCodecsKeepTheRecordingsTime)
{
    const synth::Tape t = test::sampleTape(1, 120);
    const synth::Signal s = quietSignal();
    for (ChannelEffect e : {ChannelEffect::Mp3, ChannelEffect::Opus}) {
        SCOPED_TRACE(synth::channelEffectName(e));
        const Channel coded = synth::channelPreset(e, Severity::Severe);
        Channel plain = coded;
        plain.codec = synth::Codec::None;
        const synth::FloatRecording a = synth::renderThroughChannel(t, s, plain, 3);
        const synth::FloatRecording b = synth::renderThroughChannel(t, s, coded, 3);
        ASSERT_EQ(a.samples.size(), b.samples.size());
        EXPECT_EQ(bestLag(a, b), 0);
        // Lossy, but the pulses are still there.
        double diff = 0, power = 0;
        for (size_t n = 0; n < a.samples.size(); ++n) {
            diff += (a.samples[n] - b.samples[n]) * (a.samples[n] - b.samples[n]);
            power += a.samples[n] * a.samples[n];
        }
        EXPECT_GT(diff, 0.0);
        EXPECT_LT(diff, 0.25 * power);
    }
}

// ---- the table of the channel's severity ----

const char *const kMethods[] = {"literal", "robust", "auto"};

// Two files of random bytes through the channel, with a quiet tape between
// them and before the first.
struct Scanned {
    int right[3] = {}, wrong[3] = {};
    int flagged = 0; // written by the literal walk with a warning in its report
    int files = 0;
};

// With T2000_CHANNEL_DUMP set, the recording and its truth go into that
// folder as the corpus lays them out, to scan again with the tool.
void dump(const std::string &name, const std::string &wav, const Channel &channel,
          const std::vector<synth::Tape> &tapes)
{
    const char *folder = std::getenv("T2000_CHANNEL_DUMP");
    if (!folder || !*folder)
        return;
    namespace fs = std::filesystem;
    std::string stem = name;
    for (char &c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    fs::create_directories(folder);
    fs::copy_file(wav, fs::path(folder) / (stem + ".wav"), fs::copy_options::overwrite_existing);
    nlohmann::json truth = {{"file", stem + ".wav"},
                            {"variant", tapes.front().variant},
                            {"files", nlohmann::json::array()},
                            {"channel", synth::describe(channel)}};
    static const char digits[] = "0123456789abcdef";
    for (const synth::Tape &t : tapes) {
        std::string hex;
        for (uint8_t b : test::expectedOutput(t)) {
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        truth["files"].push_back(hex);
    }
    std::ofstream(fs::path(folder) / (stem + ".json")) << truth.dump(1) << "\n";
}

Scanned scanThrough(const std::string &row, const Channel &channel, uint32_t draw)
{
    std::mt19937 gen(draw * 7919u + 3u);
    std::vector<synth::Tape> tapes;
    synth::FloatRecording whole;
    whole.rate = channel.rate;
    std::normal_distribution<float> hiss(0.0f, 2 / 128.0f);
    auto quiet = [&](double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * whole.rate); ++i)
            whole.samples.push_back(hiss(gen));
    };
    quiet(0.5);
    for (int f = 0; f < 2; ++f) {
        synth::Tape t = test::sampleTape(static_cast<int>((draw + static_cast<uint32_t>(f)) % 4),
                                         200 + gen() % 500);
        const std::string name = "CH" + std::to_string(draw) + "F" + std::to_string(f);
        t.name.assign(name.begin(), name.end());
        for (uint8_t &b : t.data)
            b = static_cast<uint8_t>(gen() >> 24);
        synth::Signal s;
        s.amplitude = 70;
        s.noise = 2;
        s.seed = gen();
        s.pilotIntoBlocks = f == 1;
        s.leadPilot = 600;
        const synth::FloatRecording rec = synth::renderThroughChannel(t, s, channel, gen());
        whole.samples.insert(whole.samples.end(), rec.samples.begin(), rec.samples.end());
        quiet(1.0);
        tapes.push_back(t);
    }
    test::TempDir dir;
    const std::string wav = dir.file("channel.wav");
    synth::writeFile(wav, synth::wav16(whole));
    dump(row + " " + std::to_string(draw), wav, channel, tapes);
    Scanned out;
    out.files = static_cast<int>(tapes.size());
    for (int m = 0; m < 3; ++m) {
        const std::string folder = dir.file(std::string("out-") + kMethods[m]);
        const test::CliRun r =
            test::cli({"scan", wav, "--method", kMethods[m], "--out-dir", folder, "--json"});
        const nlohmann::json j = nlohmann::json::parse(r.out);
        std::vector<bool> found(tapes.size(), false);
        for (const nlohmann::json &f : j["recordings"][0]["files"]) {
            if (!f["output"].is_string())
                continue;
            const std::vector<uint8_t> bytes = test::readBytes(f["output"].get<std::string>());
            bool right = false;
            for (size_t k = 0; k < tapes.size(); ++k)
                if (!found[k] && bytes == test::expectedOutput(tapes[k])) {
                    found[k] = right = true;
                    break;
                }
            // The literal walk writes, as the window does, a block whose
            // check agrees over a slip or that the other roads refuse (such
            // as pilot tone read as a block), and a file behind a failing
            // header check; its report says so. Unflagged, a wrong file is
            // wrong.
            const bool flagged = m == 0 && (f.value("slipCheck", nlohmann::json()) == "passed" ||
                                            !f.value("takenOnCheck", nlohmann::json()).is_null() ||
                                            f.value("headerCrc", -1) != f.value("headerCalc", -1));
            ++(right ? out.right[m] : flagged ? out.flagged : out.wrong[m]);
        }
    }
    return out;
}

int envCount(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::max(1, std::atoi(v)) : fallback;
}

// One row of the table: a channel, and the files right of the default
// draw's two (literal, robust, auto) that today's decoders reach at least.
struct Row {
    std::string name;
    Channel channel;
    std::array<int, 3> floor;
};

// The rows of one effect at its three severities, or of one combination.
struct Group {
    std::string name;
    std::vector<Row> rows;
};

Group effectGroup(ChannelEffect e, std::array<std::array<int, 3>, 3> floors)
{
    Group g{synth::channelEffectName(e), {}};
    for (int v = 0; v < 3; ++v) {
        const auto s = static_cast<Severity>(v);
        g.rows.push_back({g.name + " " + synth::severityName(s), synth::channelPreset(e, s),
                          floors[static_cast<size_t>(v)]});
    }
    return g;
}

std::vector<Group> severityTable()
{
    using E = ChannelEffect;
    constexpr std::array<int, 3> all{2, 2, 2};
    std::vector<Group> t = {
        effectGroup(E::Saturation, {all, all, all}),
        effectGroup(E::Hysteresis, {all, all, all}),
        effectGroup(E::Modulation, {all, all, all}),
        effectGroup(E::Gap, {all, all, {{0, 2, 2}}}),
        effectGroup(E::Spacing, {all, {{1, 2, 2}}, all}),
        effectGroup(E::Azimuth, {all, all, {{1, 2, 2}}}),
        effectGroup(E::StereoSum, {all, all, {{0, 1, 1}}}),
        effectGroup(E::Equalisation, {all, all, all}),
        effectGroup(E::Drift, {all, all, all}),
        effectGroup(E::Wow, {all, all, all}),
        effectGroup(E::Flutter, {all, all, all}),
        effectGroup(E::Dropouts, {all, {{1, 2, 2}}, {{0, 2, 2}}}),
        effectGroup(E::PrintThrough, {all, all, all}),
        effectGroup(E::Hiss, {all, all, {{0, 2, 2}}}),
        effectGroup(E::AcCoupling, {all, all, all}),
        effectGroup(E::Hum, {all, all, all}),
        effectGroup(E::Clipping, {all, all, all}),
        effectGroup(E::CheapResampler, {all, {{0, 2, 2}}, {{0, 2, 2}}}),
        effectGroup(E::Mp3, {all, all, {{0, 2, 2}}}),
        effectGroup(E::Opus, {all, {{0, 2, 2}}, {{0, 2, 2}}}),
        effectGroup(E::All, {all, {{0, 1, 1}}, {{0, 0, 0}}}),
    };
    // Combinations a careful person still reads off a picture of the
    // waveform.
    Channel cheap8k =
        synth::combine(synth::channelPreset(E::CheapResampler, Severity::Severe),
                       synth::combine(synth::channelPreset(E::Azimuth, Severity::Moderate),
                                      synth::channelPreset(E::Wow, Severity::Moderate)));
    const Channel worn = synth::wornHead(10);
    // The worn head over the range such heads play: a 4 to 5 um gap, 6 to 8 %
    // modulation noise, hiss from 10 to 20 8-bit units.
    auto wornAt = [](double gapUm, double modulation, double hiss) {
        Channel c = synth::wornHead(hiss);
        c.gapUm = gapUm;
        c.modulation = modulation;
        return c;
    };
    Channel deck = synth::combine(synth::channelPreset(E::Equalisation, Severity::Mild),
                                  synth::channelPreset(E::Saturation, Severity::Moderate));
    deck = synth::combine(deck, synth::channelPreset(E::Hum, Severity::Moderate));
    deck = synth::combine(deck, synth::channelPreset(E::Drift, Severity::Moderate));
    t.push_back({"combined",
                 {{"8 kHz cheap, azimuth, wow", cheap8k, {0, 0, 0}},
                  {"worn head", worn, {0, 2, 2}},
                  {"hot record, hum, drift", deck, all},
                  {"worn head, hiss 12", wornAt(4.5, 0.07, 12), {0, 2, 2}},
                  {"worn head, hiss 14", wornAt(4.5, 0.07, 14), {0, 2, 2}},
                  {"worn head, hiss 16", wornAt(4.5, 0.07, 16), {0, 2, 2}},
                  {"worn head 4 um, 6 %, hiss 16", wornAt(4.0, 0.06, 16), {0, 2, 2}},
                  {"worn head 5 um, 8 %, hiss 10", wornAt(5.0, 0.08, 10), {0, 2, 2}},
                  {"worn head 5 um, 8 %, hiss 14", wornAt(5.0, 0.08, 14), {0, 2, 2}},
                  {"worn head 5 um, 8 %, hiss 16", wornAt(5.0, 0.08, 16), {0, 1, 1}},
                  {"worn tape, everything at once", synth::everythingWorn(), {0, 0, 0}},
                  {"worn head, hiss 18", wornAt(4.5, 0.07, 18), {0, 2, 2}},
                  {"worn head, hiss 20", wornAt(4.5, 0.07, 20), {0, 1, 1}},
                  {"worn head 5 um, 8 %, hiss 18", wornAt(5.0, 0.08, 18), {0, 1, 1}},
                  {"worn head 5 um, 8 %, hiss 20", wornAt(5.0, 0.08, 20), {0, 0, 0}}}});
    return t;
}

class ChannelSeverity : public ::testing::TestWithParam<size_t> {};

// Each row scanned with each method: no method writes a wrong file, and each
// recovers at least its floor. T2000_CHANNEL_TAPES sets how many recordings
// of two files each row takes (one by default; the floors hold for one), and
// T2000_CHANNEL_DUMP a folder that receives every recording with its truth,
// and T2000_CHANNEL_ROWS, when set, keeps only the rows whose names hold it.
TEST_P(ChannelSeverity, NoMethodWritesAWrongFileAndEachKeepsItsFloor)
{
    const Group g = severityTable()[GetParam()];
    const int draws = envCount("T2000_CHANNEL_TAPES", 1);
    std::printf("%-34s %5s  %7s %7s %7s\n", "channel", "files", "literal", "robust", "auto");
    for (size_t k = 0; k < g.rows.size(); ++k) {
        const Row &row = g.rows[k];
        if (const char *only = std::getenv("T2000_CHANNEL_ROWS");
            only && *only && row.name.find(only) == std::string::npos)
            continue;
        Scanned sum;
        for (int d = 0; d < draws; ++d) {
            const Scanned one = scanThrough(
                row.name, row.channel,
                static_cast<uint32_t>((GetParam() * 3 + k) * 101 + static_cast<size_t>(d)));
            sum.files += one.files;
            sum.flagged += one.flagged;
            for (int m = 0; m < 3; ++m) {
                sum.right[m] += one.right[m];
                sum.wrong[m] += one.wrong[m];
            }
        }
        std::printf("%-34s %5d  %7d %7d %7d", row.name.c_str(), sum.files, sum.right[0],
                    sum.right[1], sum.right[2]);
        if (sum.flagged > 0)
            std::printf("  literal: %d flagged", sum.flagged);
        for (int m = 0; m < 3; ++m)
            if (sum.wrong[m] > 0)
                std::printf("  %s wrote %d wrong", kMethods[m], sum.wrong[m]);
        std::printf("\n");
        for (int m = 0; m < 3; ++m) {
            EXPECT_EQ(sum.wrong[m], 0) << row.name << ": " << kMethods[m] << " wrote a wrong file";
            if (draws == 1) {
                EXPECT_GE(sum.right[m], row.floor[static_cast<size_t>(m)])
                    << row.name << ": " << kMethods[m];
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ChannelSeverity,
                         ::testing::Range(size_t{0}, severityTable().size()),
                         [](const ::testing::TestParamInfo<size_t> &param) {
                             std::string name = severityTable()[param.param].name;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
} // namespace t2000
