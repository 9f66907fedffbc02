// The magnetic tape channel of the synthesizer (synth/channel.h): a default
// channel leaves the pulses as the plain renderer plays them, each effect
// shapes them more from mild to severe, and the codecs keep the recording's
// time.
#include "support/tapes.h"
#include "synth/channel.h"
#include "synth/damage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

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

} // namespace
} // namespace t2000
