// The command-line tool and the window, on the same recordings, give the same
// symbols, header lines, block rows and output bytes.
#include "gui/form_fixture.h"

#include "cli/cli.h"
#include "support/tapes.h"
#include "synth/synth.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <sstream>

using namespace t2000;
using namespace t2000::test;

namespace {

// Each tape is written once as a WAV file and decoded twice, first by clicking through the window
// and then by runCli with the same variant. The window's output, symbols, memo and grid row are
// then looked for in what the tool wrote and reported. The form lives through all the tapes, so a
// recording still open is closed before the next one. lines() splits the report for this; a
// newline at its end adds no empty line.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

} // namespace

class ToolAndWindow : public FormTest {};

TEST_F(ToolAndWindow, AgreeOnEveryVariantAndTheDemo)
{
    std::vector<synth::Tape> tapes;
    for (int v = 0; v < 4; ++v)
        tapes.push_back(sampleTape(v, 120));
    tapes.push_back(synth::demoTape());
    for (size_t k = 0; k < tapes.size(); ++k) {
        const synth::Tape &t = tapes[k];
        SCOPED_TRACE(k);
        std::string wav = dir.file("tape" + std::to_string(k) + ".wav");
        synth::writeFile(wav, synth::synthesize(t).wav);

        // The window's road.
        if (form->wav.isOpen())
            form->Button7->click();
        form->cb_kresli->setChecked(false);
        open(wav);
        form->Button2->click();
        form->Button3->click();
        // Setting the index from code does not emit activated, which Qt keeps for a user's choice,
        // so the test sends it itself.
        form->cb_header->setCurrentIndex(t.variant);
        emit form->cb_header->activated(t.variant);
        form->Button4->click();
        clickGridCell(0, 1);
        // Variant 3 is written by its own button, to out.tba; variants 0 to 2 go to out.xex.
        const char *outName = t.variant == 3 ? "out.tba" : "out.xex";
        (t.variant == 3 ? form->b_TBA : form->Button5)->click();
        ASSERT_TRUE(dialogs.boxes.empty());
        std::vector<uint8_t> windowFile = readBytes(dir.file(outName));

        // The tool's.
        std::string out = dir.file("tool" + std::to_string(k));
        std::string symbols = dir.file("symbols" + std::to_string(k));
        std::ostringstream report, err;
        int status = runCli({"decode", wav, "--variant", std::to_string(t.variant), "-o", out,
                             "--symbols", symbols},
                            report, err);
        // Stops here on failure, as the files read below would not be the tool's finished output.
        ASSERT_EQ(status, 0) << err.str();

        EXPECT_EQ(readBytes(out), windowFile);
        // Against the tape as well: agreement alone would miss a mistake both roads share.
        EXPECT_EQ(readBytes(out), expectedOutput(t));
        std::vector<uint8_t> sym = readBytes(symbols);
        EXPECT_EQ(std::string(sym.begin(), sym.end()), form->bits);

        // The report holds the memo's lines, in order, and row 1 as the grid shows it.
        std::vector<std::string> got = lines(report.str());
        std::vector<std::string> memo = memoLines();
        // The memo must stand in the report as one unbroken run of lines.
        auto at = std::search(got.begin(), got.end(), memo.begin(), memo.end());
        EXPECT_NE(at, got.end()) << report.str();
        std::string row1 = form->sg1->cell(0, 1).toStdString();
        bool found = false;
        // A row's line starts with its number, four spaces and cell 0; cells 1 and 2 may stand
        // anywhere in it.
        for (const std::string &l : got)
            if (l.rfind("1    " + row1, 0) == 0) {
                found = true;
                EXPECT_NE(l.find(form->sg1->cell(1, 1).toStdString()), std::string::npos) << l;
                EXPECT_NE(l.find(form->sg1->cell(2, 1).toStdString()), std::string::npos) << l;
            }
        EXPECT_TRUE(found) << report.str();
    }
}
