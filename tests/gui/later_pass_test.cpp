// A file that only a later pass of the robust decoder reads (its first pass
// over the recording does not recover it) loads into the main window as
// consistently as one the first pass reads: its block row's check cells are
// the ones the scan found, and the track stands at its header.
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

#include <cstdlib>

using namespace t2000;
using namespace t2000::test;

namespace {

// Two 8-bit WAV recordings one behind the other, in one file.
std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    const size_t head = static_cast<size_t>(timing::kWavDataOffset);
    a.insert(a.end(), b.begin() + static_cast<std::ptrdiff_t>(head), b.end());
    auto put = [&a](size_t at, size_t v) {
        for (size_t k = 0; k < 4; ++k)
            a[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    put(4, a.size() - 8);
    put(head - 4, a.size() - head);
    return a;
}

// A clean program, then the sample tape faint (amplitude 60) under noise of
// sigma 35: the literal walk reads the first; of the second the robust
// decoder's first pass fails, and a later pass, reading the failed stretch
// alone, recovers it, some seconds into the recording.
std::vector<uint8_t> faintNoisyRecording()
{
    synth::Signal faint;
    faint.amplitude = 60;
    faint.noise = 35;
    return joined(synthesize(namedTape("FIRST", 0, 200, 11)).wav,
                  synth::wav8(synth::render(wornTape(), faint, {})));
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
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(f.recovered);
    ASSERT_TRUE(f.entry.blockCheck);
    ASSERT_GT(f.recovered->pass, 0) << f.method;
    EXPECT_NE(f.method.rfind("robust pass ", 0), std::string::npos) << f.method;
    EXPECT_EQ(f.method.rfind("robust pass 1 ", 0), std::string::npos) << f.method;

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
    EXPECT_EQ(readBytes(dir.file("out.xex")), expectedOutput(wornTape()));
}
