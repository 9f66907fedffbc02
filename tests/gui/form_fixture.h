// The window under test: a TForm1 with a recording fake for its dialogs, in
// a temporary working folder.
#pragma once

#include "app/dialogs.h"
#include "app/form.h"
#include "support/test_support.h"
#include "synth/synth.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace t2000::test {

struct Box {
    enum Kind { Information, Error } kind;
    std::string title;
    std::string text;
};

class FakeDialogs : public Dialogs {
public:
    std::deque<std::optional<std::string>> answers;    // nothing queued: the dialog is cancelled
    std::vector<std::string> filters;                  // the first, chosen entry of each dialog
    std::vector<std::vector<std::string>> filterLists; // every entry of each dialog
    std::vector<std::string> initialPaths;
    std::vector<Box> boxes;
    int beeps = 0;
    std::deque<std::optional<std::string>> folders; // chooseFolder's answers; none: cancelled
    std::deque<std::optional<std::string>> saves;   // saveFile's answers; none: cancelled
    std::vector<std::string> browsed;               // every file shown in the browser
    std::function<void(const Box &)> onBox;

    std::optional<std::string> openFile(const std::string &filter,
                                        const std::string &initialPath) override;
    std::optional<std::string> openFileWithFilters(const std::vector<std::string> &entries,
                                                   const std::string &initialPath) override;
    std::optional<std::string> chooseFolder(const std::string &, const std::string &) override
    {
        return next(folders);
    }
    std::optional<std::string> saveFile(const std::string &, const std::string &,
                                        const std::string &) override
    {
        return next(saves);
    }
    void openInBrowser(const std::string &path) override { browsed.push_back(path); }
    static std::optional<std::string> next(std::deque<std::optional<std::string>> &q)
    {
        if (q.empty())
            return std::nullopt;
        std::optional<std::string> a = q.front();
        q.pop_front();
        return a;
    }
    void information(const std::string &title, const std::string &text) override;
    void error(const std::string &title, const std::string &text) override;
    void beep() override { ++beeps; }

    std::vector<std::string> errors() const;
    std::vector<std::string> notices() const;
};

class FormTest : public ::testing::Test {
protected:
    FormTest();
    ~FormTest() override;

    // Presses Open and answers the dialog with path.
    void open(const std::string &path);
    // Writes a recording file of the given bytes and opens it.
    std::string openBytes(const std::vector<uint8_t> &bytes, const std::string &name = "rec.wav");
    // Runs the whole road of one recording up to the header: open, average,
    // make.
    void openAndMake(const std::string &path);
    // Writes the tape's recording as name in the test's folder.
    std::string writeRecording(const synth::Tape &t, const std::string &name);
    // Closes what is open, then open, average, make (without drawing), Find
    // header and the first row's check.
    void decodeFirstBlock(const std::string &path);
    // The memo's lines.
    std::vector<std::string> memoLines() const;
    // Clicks a cell of the string grid (row counted with the heading row).
    void clickGridCell(int col, int row);
    // Presses the mouse on the symbol grid at x, y.
    void clickBits(int x, int y);
    // Makes the window the active one, as a user's click on it would.
    void activate();
    // Sends a key press and release to the widget that has the focus.
    static void key(Qt::Key k, Qt::KeyboardModifiers mods = {});

    TempDir dir;
    FakeDialogs dialogs;
    std::unique_ptr<TForm1> form;

private:
    std::filesystem::path savedCwd_;
};

} // namespace t2000::test
