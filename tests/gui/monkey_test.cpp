// Random use of every control on good, damaged and bogus recordings: the
// window must never crash, and its state must stay consistent.
#include "gui/form_fixture.h"

#include "support/tapes.h"
#include "synth/synth.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <random>

using namespace t2000;
using namespace t2000::test;

// Drives one form through 600 random actions, so each action meets whatever state the earlier ones
// left behind. The recordings it opens are four synthesized tapes, a file of random bytes and a
// path that is never written. After each step it checks the symbol string, the track position and
// the open and close buttons. The fixed seed lets the same build repeat a run, and the step number
// in a failed check tells where it broke.
TEST_F(FormTest, RandomUseNeverBreaksTheWindow)
{
    std::vector<std::string> recordings;
    for (int v = 0; v < 4; ++v) {
        synth::Tape t = sampleTape(v, 60);
        if (v == 1)
            t.glitchAfter = {2700, 2800};
        // The header states 9000 bytes while the tape holds 60, so a block check runs past the end
        // of the symbols.
        if (v == 2)
            t.countOverride = 9000;
        std::string path = dir.file("t" + std::to_string(v) + ".wav");
        synth::writeFile(path, synth::synthesize(t).wav);
        recordings.push_back(path);
    }
    std::mt19937 rng(2026);
    std::vector<uint8_t> noise(60000);
    for (auto &b : noise)
        b = static_cast<uint8_t>(rng());
    recordings.push_back(dir.file("noise.wav"));
    writeBytes(recordings.back(), noise);
    recordings.push_back(dir.file("missing.wav"));

    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 600; ++step) {
        switch (pick(16)) {
        case 0:
            open(recordings[static_cast<size_t>(pick(static_cast<int>(recordings.size())))]);
            break;
        case 1:
            if (form->Button7->isEnabled())
                form->Button7->click();
            break;
        case 2: form->Button2->click(); break;
        case 3:
            for (int k = pick(5); k > 0; --k)
                (pick(2) ? form->ud_avr->left() : form->ud_avr->right())->click();
            break;
        case 4: form->cb_kresli->setChecked(pick(2)); break;
        case 5: form->Button3->click(); break;
        // Draws from 0 to max + 19, so some scrolls ask for a position past the end; the track
        // checks below need it clamped.
        case 6: form->Track1->onUserScroll(pick(form->Track1->model().max() + 20)); break;
        case 7: form->sb_bits->onUserScroll(pick(form->sb_bits->model().max() + 2)); break;
        // Symbols are 7 pixels wide, 77 to a row, so x from 539 to 544 falls beyond the last
        // column.
        case 8: clickBits(pick(545), pick(105)); break;
        case 9:
            if (form->b_delbit->isEnabled())
                form->b_delbit->click();
            break;
        case 10: {
            int item = pick(4);
            // Qt emits activated only for a user's choice, not for setCurrentIndex, so the signal
            // is sent by hand.
            form->cb_header->setCurrentIndex(item);
            emit form->cb_header->activated(item);
            break;
        }
        case 11: form->Button4->click(); break;
        case 12: clickGridCell(pick(3), 1 + pick(9)); break;
        case 13:
            if (form->Button5->isEnabled())
                form->Button5->click();
            break;
        case 14:
            if (form->b_TBA->isEnabled())
                form->b_TBA->click();
            break;
        case 15: form->Button6->click(); break;
        }
        // An empty string passes too, as before the first make.
        ASSERT_EQ(form->bits.find_first_not_of("015"), std::string::npos) << step;
        ASSERT_LE(form->Track1->model().position(), form->Track1->model().max()) << step;
        ASSERT_GE(form->Track1->model().position(), 0) << step;
        // Both buttons may be disabled together, but never both enabled.
        ASSERT_EQ(form->Button1->isEnabled() && form->Button7->isEnabled(), false) << step;
        // Every picture can be read at any time.
        (void)form->Image1->image();
        (void)form->I_bits->image();
        (void)form->i_name->image();
    }
    for (const Box &b : dialogs.boxes)
        EXPECT_EQ(b.title, "T2000 tape decoder");
}
