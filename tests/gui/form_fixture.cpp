/*
 * Drives a real TForm1 through its widgets while FakeDialogs answers its questions and keeps what
 * it was asked. Answers are queued before the click that uses them, and the larger steps build on
 * open(), which does both. The constructor enters a temporary folder before creating the form, and
 * the destructor undoes this in reverse. main prepares the environment first, because Qt reads it
 * when the application and the settings are set up.
 */
#include "gui/form_fixture.h"

#include "app/runtime_dir.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace t2000::test {

std::optional<std::string> FakeDialogs::openFile(const std::string &filter,
                                                 const std::string &initialPath)
{
    // Recorded before the queue is looked at, so a cancelled dialog leaves its filter and path
    // behind too.
    filters.push_back(filter);
    initialPaths.push_back(initialPath);
    if (answers.empty())
        return std::nullopt;
    std::optional<std::string> a = answers.front();
    answers.pop_front();
    return a;
}

std::optional<std::string> FakeDialogs::openFileWithFilters(const std::vector<std::string> &entries,
                                                            const std::string &initialPath)
{
    filterLists.push_back(entries);
    // Passing the first entry on means one dialog adds to both filterLists and filters, and both
    // kinds of open share the answers queue.
    return openFile(entries.empty() ? std::string() : entries.front(), initialPath);
}

void FakeDialogs::information(const std::string &title, const std::string &text)
{
    boxes.push_back({Box::Information, title, text});
    // Runs while the form is still inside its call. The box is already stored, so the callback can
    // also look at boxes.
    if (onBox)
        onBox(boxes.back());
}

void FakeDialogs::error(const std::string &title, const std::string &text)
{
    boxes.push_back({Box::Error, title, text});
    if (onBox)
        onBox(boxes.back());
}

std::vector<std::string> FakeDialogs::errors() const
{
    std::vector<std::string> out;
    for (const Box &b : boxes)
        if (b.kind == Box::Error)
            out.push_back(b.text);
    return out;
}

std::vector<std::string> FakeDialogs::notices() const
{
    std::vector<std::string> out;
    for (const Box &b : boxes)
        if (b.kind == Box::Information)
            out.push_back(b.text);
    return out;
}

FormTest::FormTest() : savedCwd_(std::filesystem::current_path())
{
    // Each test starts as a first run: nothing remembered.
    QSettings(kSettingsOrganization, kSettingsApplication).clear();
    std::filesystem::current_path(dir.path());
    form = std::make_unique<TForm1>(dialogs);
    form->show();
}

FormTest::~FormTest()
{
    // The form goes first, while the dialogs it was given still exist, and the working folder is
    // left before dir is destroyed.
    form.reset();
    std::filesystem::current_path(savedCwd_);
}

void FormTest::open(const std::string &path)
{
    // The click asks for the file at once, so the answer must be waiting. With Button1 disabled
    // the click does nothing and the answer stays queued for a later dialog.
    dialogs.answers.push_back(path);
    form->Button1->click();
}

std::string FormTest::openBytes(const std::vector<uint8_t> &bytes, const std::string &name)
{
    std::string path = dir.file(name);
    writeBytes(path, bytes);
    open(path);
    return path;
}

void FormTest::openAndMake(const std::string &path)
{
    open(path);
    form->Button2->click();
    form->Button3->click();
}

std::string FormTest::writeRecording(const synth::Tape &t, const std::string &name)
{
    std::string path = dir.file(name);
    synth::writeFile(path, synth::synthesize(t, {}).wav);
    return path;
}

void FormTest::decodeFirstBlock(const std::string &path)
{
    // Button1 is disabled while a recording is open, so without this close the open below would
    // have no effect.
    if (form->wav.isOpen())
        form->Button7->click();
    form->cb_kresli->setChecked(false);
    openAndMake(path);
    form->Button4->click();
    clickGridCell(0, 1);
}

std::vector<std::string> FormTest::memoLines() const
{
    std::vector<std::string> out;
    QString text = form->Memo2->toPlainText();
    // Splitting an empty string gives one empty line, not none.
    if (text.isEmpty())
        return out;
    for (const QString &l : text.split('\n'))
        out.push_back(l.toStdString());
    return out;
}

void FormTest::clickGridCell(int col, int row)
{
    // The model does not count the heading row: row 1 here is model row 0.
    QRect r = form->sg1->visualRect(form->sg1->model()->index(row - 1, col));
    if (!r.isValid()) {
        form->sg1->scrollToItem(form->sg1->item(row - 1, col));
        r = form->sg1->visualRect(form->sg1->model()->index(row - 1, col));
    }
    QTest::mouseClick(form->sg1->viewport(), Qt::LeftButton, {}, r.center());
}

void FormTest::clickBits(int x, int y)
{
    QTest::mousePress(form->I_bits, Qt::LeftButton, {}, QPoint(x, y));
    QTest::mouseRelease(form->I_bits, Qt::LeftButton, {}, QPoint(x, y));
}

void FormTest::activate()
{
    QApplication::setActiveWindow(form.get());
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
}

void FormTest::key(Qt::Key k, Qt::KeyboardModifiers mods)
{
    QWidget *w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr);
    QTest::keyClick(w, k, mods);
}

} // namespace t2000::test

int main(int argc, char **argv)
{
    // A platform chosen by the caller wins. This must precede QApplication, which picks its
    // platform when constructed.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // As the program does: a private runtime folder when none is set.
    t2000::providePrivateRuntimeDir();
    // What the window remembers between runs goes to a scratch folder of
    // this run, never to the user's.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    QApplication::setApplicationName("T2000 tape decoder");
    QApplication::setApplicationVersion("test");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
