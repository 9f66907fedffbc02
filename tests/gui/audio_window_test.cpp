// Recordings in other audio forms through the window: the caption tells what
// Open converted, the dialog offers them, every form writes the tape's bytes,
// and broken audio ends in an error box with nothing left open.
#include "gui/form_fixture.h"

#include "support/audio_cases.h"
#include "support/tapes.h"
#include "synth/synth.h"

#include <QCheckBox>
#include <QPushButton>

using namespace t2000;
using namespace t2000::test;

namespace {

// The tests here render one 300-byte tape in many audio forms, write each to a scratch file and
// take it through the window: open, decode, click the block's row, write to XEX. The file written
// is compared with the bytes the tape was made from, so the audio form must leave no trace in it.
// tape() is built anew at every call and has to give the same bytes each time, since recording and
// expected output come from separate calls.
synth::Tape tape()
{
    synth::Tape t = sampleTape(0, 300);
    t.name = {'S', 'T', 'E', 'R', 'E', 'O'};
    return t;
}

} // namespace

class AudioWindowTest : public FormTest {
protected:
    std::string write(const synth::AudioForm &f, const std::string &name)
    {
        std::string path = dir.file(name);
        writeBytes(path, synth::encodeAudio(synth::synthesize(tape()), f));
        return path;
    }
    std::string caption() const { return form->windowTitle().toStdString(); }
};

TEST_F(AudioWindowTest, StereoRecordingRunsTheWholeRoad)
{
    // Taken before anything is open: the converted recording must add its suffix to exactly this
    // text, and the 8-bit one must bring it back.
    const std::string plain = caption();
    const std::string path =
        write(audioForm(synth::Container::Wav, synth::SampleType::S16, 48000, 2, 1), "s.wav");
    form->cb_kresli->setChecked(false);
    openAndMake(path);
    ASSERT_EQ(dialogs.filterLists.size(), 1u);
    EXPECT_EQ(dialogs.filterLists[0], (std::vector<std::string>{kOpenFilter, kAudioFilter}));
    EXPECT_EQ(dialogs.filters.back(), kOpenFilter) << "the 8-bit filter stays first and chosen";
    EXPECT_EQ(caption(), plain + " \u2014 16-bit stereo 48,000 Hz, right channel");
    EXPECT_EQ(form->input.info.channel, 2);

    form->Button4->click();
    ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
    // 300 is 1 * 256 + 2 * 16 + 12, so $012C.
    EXPECT_EQ(memoLines().at(1), "BYTES:  $012C (300)");
    clickGridCell(0, 1);
    // Cells 1 and 2 of a block's row are equal when the block checks.
    EXPECT_EQ(form->sg1->cell(1, 1), form->sg1->cell(2, 1));
    form->Button5->click();
    EXPECT_EQ(readBytes(dir.file("out.xex")), expectedOutput(tape()));
    EXPECT_EQ(dialogs.beeps, 1);

    // An 8-bit mono recording after it: read byte by byte, the caption plain.
    form->Button7->click();
    const std::string eight = dir.file("e.wav");
    synth::writeFile(eight, synth::synthesize(tape()).wav);
    open(eight);
    EXPECT_EQ(caption(), plain);
    EXPECT_FALSE(form->input.info.converted);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(AudioWindowTest, EveryFormWritesTheBytesOnTheTape)
{
    form->cb_kresli->setChecked(false);
    const std::vector<uint8_t> want = expectedOutput(tape());
    int n = 0;
    for (const AudioCase &c : audioCases()) {
        SCOPED_TRACE(synth::formName(c.form));
        // The round before leaves its recording open; the first round has none to close.
        if (form->wav.isOpen())
            form->Button7->click();
        openAndMake(write(c.form, "f" + std::to_string(++n) + ".audio"));
        form->Button4->click();
        clickGridCell(0, 1);
        form->Button5->click();
        ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
        EXPECT_EQ(readBytes(dir.file("out.xex")), want);
        EXPECT_EQ(form->input.info.converted, c.converted);
        if (!c.converted) {
            EXPECT_EQ(form->bits, synth::synthesize(tape()).expectedWalk()) << "as before";
        }
        // Every form writes the same bytes under the same name, so a file left behind would let
        // the next round pass without writing one.
        std::remove(dir.file("out.xex").c_str());
    }
}

TEST_F(AudioWindowTest, BrokenAudioShowsAnErrorAndOpensNothing)
{
    std::vector<uint8_t> flac = synth::encodeAudio(
        synth::synthesize(tape()), audioForm(synth::Container::Flac, synth::SampleType::S16));
    flac.resize(flac.size() / 3);
    const std::string plain = caption();
    const std::string path = openBytes(flac, "cut.flac");
    ASSERT_EQ(dialogs.errors().size(), 1u);
    // rfind from position 0 matches only at the start: the prefix is fixed, the decoder's reason
    // after it is free.
    EXPECT_EQ(dialogs.errors()[0].rfind("Cannot decode " + path + ": ", 0), 0u)
        << dialogs.errors()[0];
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_FALSE(form->Button7->isEnabled());
    EXPECT_FALSE(form->wav.isOpen());
    EXPECT_EQ(caption(), plain);
}
