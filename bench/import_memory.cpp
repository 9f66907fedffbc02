// The audio import's memory on a long recording: writes a synthesized tape of
// a given length as a 16-bit stereo 48 kHz WAV, or FLAC when the name ends in
// .flac (the tape on the right channel), or opens such a file as the tool
// does (open, average, make) and prints the peak resident memory of the
// process.
//
//   t2000_import_memory write FILE MINUTES
//   t2000_import_memory FILE
//   t2000_import_memory import FILE     the import alone, and nothing printed
//                                       (its peak is measured from outside)
#include "audio/import.h"
#include "decode/header.h"
#include "session/session.h"
#include "synth/audio_forms.h"
#include "synth/synth.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <sys/resource.h>

namespace {

long peakKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int write(const std::string &path, double minutes)
{
    t2000::synth::Tape tape;
    tape.name = {'L', 'O', 'N', 'G'};
    tape.data.assign(20000, 0x5A);
    t2000::synth::Signal signal;
    // The lead pilot fills the time: one pilot pulse lasts twice its low
    // half-wave.
    signal.leadPilot =
        static_cast<int>(minutes * 60 * t2000::synth::kSampleRate / (2 * signal.pilot));
    t2000::synth::Recording rec = t2000::synth::synthesize(tape, signal);
    t2000::synth::AudioForm form;
    form.sample = t2000::synth::SampleType::S16;
    form.rate = 48000;
    form.channels = 2;
    form.tapeChannel = 1;
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".flac") == 0)
        form.container = t2000::synth::Container::Flac;
    t2000::synth::writeAudioFile(path, rec, form);
    std::printf("wrote %s: %.1f minutes\n", path.c_str(),
                static_cast<double>(rec.wav.size() - t2000::synth::kWavHeaderSize) /
                    t2000::synth::kSampleRate / 60);
    return 0;
}

int open(const std::string &path)
{
    const long before = peakKiB();
    const auto t0 = std::chrono::steady_clock::now();
    t2000::Session session;
    session.open(path);
    const auto t1 = std::chrono::steady_clock::now();
    const long opened = peakKiB();
    session.average();
    session.make();
    const auto t2 = std::chrono::steady_clock::now();
    const t2000::audio::Imported &in = session.state().input;
    const bool found = t2000::findHeader(session.state().bits, 0).has_value();
    const double openS = std::chrono::duration<double>(t1 - t0).count();
    const double makeS = std::chrono::duration<double>(t2 - t1).count();
    std::printf("recording: %.1f minutes, %d channels at %d Hz, channel %d used, converted %s\n",
                in.info.seconds / 60, in.info.channels, in.info.sampleRate, in.info.channel,
                in.info.converted ? "yes" : "no");
    std::printf("8-bit image: %lld bytes\n", static_cast<long long>(session.state().wav.size()));
    std::printf("open %.2f s, average+make %.2f s, %zu symbols, header %s\n", openS, makeS,
                session.state().bits.size(), found ? "found" : "NOT FOUND");
    std::printf("peak resident memory: %ld MiB before open, %ld MiB after open, %ld MiB at the "
                "end\n",
                before >> 10, opened >> 10, peakKiB() >> 10);
    return found ? 0 : 3;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        if (argc == 4 && std::string(argv[1]) == "write")
            return write(argv[2], std::atof(argv[3]));
        if (argc == 3 && std::string(argv[1]) == "import")
            return t2000::audio::importRecording(argv[2]).image ? 0 : 3;
        if (argc == 2)
            return open(argv[1]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    std::fprintf(
        stderr,
        "usage: t2000_import_memory write FILE MINUTES | t2000_import_memory [import] FILE\n");
    return 1;
}
