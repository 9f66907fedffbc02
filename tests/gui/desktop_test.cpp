// What users expect of a desktop program beside the laid-out controls: a
// recording dropped on the window opens, the recordings opened last are a
// menu away and the folder opened last is where the next run's dialog
// starts (remembered in a scratch settings folder), the window does not
// shrink below its layout, and an About box names the version and licence.
#include "gui/form_fixture.h"

#include "support/tapes.h"
#include "synth/synth.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <filesystem>

using namespace t2000;
using namespace t2000::test;

namespace {

class DesktopTest : public FormTest {
protected:
    std::string write(const std::string &name)
    {
        const std::string path = dir.file(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        synth::writeFile(path, synth::synthesize(sampleTape(0, 20)).wav);
        return path;
    }
    // Drags mime onto the window and drops it there; whether the drop was
    // taken.
    bool drop(QMimeData *mime)
    {
        const QPoint at(300, 200);
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, {});
        QApplication::sendEvent(form.get(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(at, Qt::CopyAction, mime, Qt::LeftButton, {});
        QApplication::sendEvent(form.get(), &dropped);
        QApplication::processEvents();
        return dropped.isAccepted();
    }
    static QMimeData *files(const std::vector<std::string> &paths)
    {
        auto *m = new QMimeData;
        QList<QUrl> urls;
        for (const std::string &p : paths)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
        m->setUrls(urls);
        return m;
    }
    std::vector<QString> recentTexts()
    {
        form->fillRecentMenu();
        std::vector<QString> out;
        for (QAction *a : form->recentMenu->actions())
            if (!a->isSeparator())
                out.push_back(a->text());
        return out;
    }
};

} // namespace

TEST_F(DesktopTest, DroppedRecordingOpens)
{
    const std::string a = write("a.wav");
    std::unique_ptr<QMimeData> text(new QMimeData);
    text->setText(QStringLiteral("not a file"));
    EXPECT_FALSE(drop(text.get())) << "a drag without a file is refused";

    std::unique_ptr<QMimeData> one(files({a}));
    ASSERT_TRUE(drop(one.get()));
    EXPECT_TRUE(form->wav.isOpen());
    EXPECT_EQ(form->openFileName, a);
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_TRUE(form->Button7->isEnabled());

    // While a recording is open, another one dropped opens only after close.
    const std::string b = write("b.wav");
    std::unique_ptr<QMimeData> other(files({b}));
    ASSERT_TRUE(drop(other.get()));
    EXPECT_EQ(dialogs.notices(), std::vector<std::string>{kCloseFirst});
    EXPECT_EQ(form->openFileName, a);
    form->Button7->click();
    ASSERT_TRUE(drop(other.get()));
    EXPECT_EQ(form->openFileName, b);
}

TEST_F(DesktopTest, RecentRecordingsOpenFromTheMenu)
{
    EXPECT_EQ(recentTexts(), (std::vector<QString>{"No recording opened yet", "Clear the list"}));
    const std::string a = write("a.wav"), b = write("b&c.wav");
    open(a);
    form->Button7->click();
    open(b);
    form->Button7->click();
    EXPECT_EQ(form->recentRecordings(), (std::vector<std::string>{b, a}));
    EXPECT_EQ(recentTexts(), (std::vector<QString>{"&1 b&&c.wav", "&2 a.wav", "Clear the list"}));

    // The second entry opens a.wav, which comes first.
    form->recentMenu->actions().at(1)->trigger();
    EXPECT_EQ(form->openFileName, a);
    EXPECT_TRUE(form->wav.isOpen());
    EXPECT_EQ(form->recentRecordings(), (std::vector<std::string>{a, b}));
    form->Button7->click();

    // The list keeps the latest kRecentCount, and can be cleared.
    for (int k = 0; k < kRecentCount + 2; ++k) {
        open(write("many" + std::to_string(k) + ".wav"));
        form->Button7->click();
    }
    const std::vector<std::string> recent = form->recentRecordings();
    ASSERT_EQ(recent.size(), static_cast<size_t>(kRecentCount));
    EXPECT_EQ(recent.front(), dir.file("many" + std::to_string(kRecentCount + 1) + ".wav"));
    form->fillRecentMenu();
    form->recentMenu->actions().back()->trigger();
    EXPECT_TRUE(form->recentRecordings().empty());
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
}

TEST_F(DesktopTest, NextRunStartsInTheFolderOpenedLast)
{
    const std::string path = write("tapes/a.wav");
    form->Button1->click(); // cancelled: the first run has nothing to start from
    open(path);
    EXPECT_EQ(dialogs.initialPaths, (std::vector<std::string>{"", ""}));

    // A new run of the program: its first dialog starts in that folder.
    form.reset();
    form = std::make_unique<TForm1>(dialogs);
    form->Button1->click();
    ASSERT_EQ(dialogs.initialPaths.size(), 3u);
    EXPECT_EQ(dialogs.initialPaths.back(), dir.file("tapes") + "/");
}

TEST_F(DesktopTest, WindowKeepsItsLayoutAndShowsAnAboutBox)
{
    // Every control lies within the smallest size the window takes.
    EXPECT_EQ(form->minimumSize(), QSize(592, 540));
    for (QWidget *w : form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (w->isWindow())
            continue;
        EXPECT_LE(w->geometry().right(), 592) << w->metaObject()->className();
        EXPECT_LE(w->geometry().bottom(), 540) << w->metaObject()->className();
    }
    form->resize(300, 200);
    EXPECT_EQ(form->size(), QSize(592, 540));

    form->b_about->click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, "About T2000 tape decoder");
    EXPECT_NE(dialogs.boxes[0].text.find(std::string("T2000 tape decoder ") + T2000_VERSION),
              std::string::npos);
    EXPECT_NE(dialogs.boxes[0].text.find("MIT licence"), std::string::npos);
}
