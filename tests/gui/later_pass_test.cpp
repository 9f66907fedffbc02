// A file that only later passes of the robust decoder read (its first pass
// over the recording does not recover it), by a vote of two streams, loads
// into the main window as consistently as one the first pass reads: its
// block row's check cells are the ones the scan found (not those of one
// stream's symbols alone), and the track stands at its header.
#include "gui/form_fixture.h"

#include "app/contents.h"
#include "decode/block.h"
#include "session/scan.h"
#include "support/tapes.h"
#include "synth/damage.h"
#include "synth/synth.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <random>

using namespace t2000;
using namespace t2000::test;

namespace {

// Two 8-bit WAV recordings one behind the other, in one file.
// (b empty: a with its sizes set from its length.)
std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    const size_t head = static_cast<size_t>(timing::kWavDataOffset);
    if (!b.empty())
        a.insert(a.end(), b.begin() + static_cast<std::ptrdiff_t>(head), b.end());
    auto put = [&a](size_t at, size_t v) {
        for (size_t k = 0; k < 4; ++k)
            a[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    put(4, a.size() - 8);
    put(head - 4, a.size() - head);
    return a;
}

// A program faint (amplitude 60) under noise of sigma 35 that runs on into
// noise at the high level: the robust decoder's first pass fails on it; later
// passes, reading the failed stretch alone, recover it by a vote, of a block
// whose symbols in either stream alone do not check.
synth::Tape faintTape()
{
    return namedTape("P", 0, 200, 7);
}

std::vector<uint8_t> faintNoisy()
{
    synth::Signal faint;
    faint.amplitude = 60;
    faint.noise = 35;
    faint.seed = 7;
    faint.tailSamples = 1;
    std::vector<uint8_t> wav = synth::wav8(synth::render(faintTape(), faint, {}));
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0, 35);
    for (int i = 0; i < 20000; ++i)
        wav.push_back(static_cast<uint8_t>(std::clamp(128.0 + 60 + noise(gen), 0.0, 255.0)));
    return joined(wav, {});
}

// A clean program, then the faint one: the literal walk reads the first.
std::vector<uint8_t> faintNoisyRecording()
{
    return joined(synthesize(namedTape("FIRST", 0, 200, 11)).wav, faintNoisy());
}

} // namespace

TEST_F(FormTest, FileOfALaterRobustPassLoadsWithItsChecksAndTrack)
{
    openBytes(faintNoisyRecording(), "faint.wav");
    form->openContents();
    ASSERT_NE(form->contents, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->contents->scanning(); }, 60000));
    ASSERT_NE(form->contents->scanned(), nullptr);
    const RecordingResult &r = *form->contents->scanned();
    ASSERT_EQ(r.files.size(), 2u);
    const FileResult &f = r.files[1];
    ASSERT_TRUE(f.ok()) << f.method;
    ASSERT_TRUE(f.recovered);
    ASSERT_TRUE(f.entry.blockCheck);
    ASSERT_GT(f.recovered->pass, 0) << f.method;
    EXPECT_EQ(f.method.rfind("robust vote of passes ", 0), 0u) << f.method;
    EXPECT_EQ(f.method.find("pass 1 "), std::string::npos) << f.method;

    // The first file, then the second: nothing of the first stays.
    form->loadScanFile(0);
    form->loadScanFile(1);
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
    const int row = form->sg1->currentGridRow();
    ASSERT_GE(row, 1);
    EXPECT_EQ(form->sg1->cell(1, row).toStdString(), checkByteCell(f.entry.blockCheck->stored));
    EXPECT_EQ(form->sg1->cell(2, row).toStdString(), checkByteCell(f.entry.blockCheck->calc));
    EXPECT_EQ(form->sg1->cell(1, row), form->sg1->cell(2, row));

    // The track stands at the window in which the header's first symbol was
    // read: one pilot pulse before the header, seconds into the recording.
    const int64_t header = timing::trackOfSample(f.headerSample);
    const int track = form->Track1->model().position();
    EXPECT_LE(header - track, 60) << "track " << track << ", header " << header;
    EXPECT_GE(header - track, 0) << "track " << track << ", header " << header;
    EXPECT_EQ(form->selstart, f.entry.blockAddress + 10) << "its block is highlighted";

    form->Button5->click();
    EXPECT_EQ(readBytes(dir.file("out.xex")), expectedOutput(faintTape()));
}
