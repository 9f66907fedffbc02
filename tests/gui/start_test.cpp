// A quiet start: the runtime folder Qt asks for is provided when the
// environment names none. And the draw check box's caption is centred on its
// box.
#include "gui/form_fixture.h"

#include "app/runtime_dir.h"

#include <QCheckBox>
#include <QImage>
#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace t2000;
using namespace t2000::test;

namespace {

// Qt's message handler is a plain function pointer that cannot capture, so keepMessage collects
// its texts here and the test clears them before listening.
std::vector<std::string> messages;

void keepMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    messages.push_back(text.toStdString());
}

// Sets or unsets an environment variable for the scope.
class EnvVar {
public:
    // A null value unsets the variable for the scope. The old value is copied because setenv and
    // unsetenv may invalidate what getenv returned. The name is kept as a pointer only, so it must
    // outlive the object, as a string literal does.
    EnvVar(const char *name, const char *value) : name_(name)
    {
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // A variable that was unset before is unset again, not left as an empty string; that is why
    // old_ is optional.
    ~EnvVar()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char *name_;
    std::optional<std::string> old_;
};

// Permission bits without the file type, so a folder with st_mode 040700 gives 0700. lstat does
// not follow a link, so a link reports its own mode. A missing path gives 0.
unsigned modeOf(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST(RuntimeDir, ProvidedOnlyWhenUnsetAndPrivate)
{
    const std::string user = getpwuid(geteuid())->pw_name;
    enum Setup { Missing, Private, Open, Link };
    struct Case {
        const char *name;
        Setup setup;
        bool provided;
    };
    const Case cases[] = {
        {"missing: created private", Missing, true},
        {"present and private: used", Private, true},
        {"present but open to others: left to Qt", Open, false},
        {"a link to a private folder: left to Qt", Link, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        // Points the temporary folder at this case's own directory. Both variables are restored
        // before tmp is destroyed, including the value that providePrivateRuntimeDir itself sets.
        EnvVar tmpdir("TMPDIR", tmp.path().c_str());
        EnvVar runtime("XDG_RUNTIME_DIR", nullptr);
        const std::string folder = tmp.file("runtime-" + user);
        const std::string elsewhere = tmp.file("elsewhere");
        if (c.setup == Private) {
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        }
        if (c.setup == Open) {
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            // The umask can take bits away from mkdir's mode but not from chmod's, so 0755 is
            // certain here.
            ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        }
        if (c.setup == Link) {
            ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
            ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
        }

        std::string got = providePrivateRuntimeDir();
        const char *env = std::getenv("XDG_RUNTIME_DIR");
        if (!c.provided) {
            EXPECT_EQ(got, "");
            EXPECT_EQ(env, nullptr);
            // A link's own mode is 0777 on Linux, so this also shows that the link was not
            // replaced by a folder, and that the open folder was not tightened.
            EXPECT_EQ(modeOf(folder), c.setup == Open ? 0755u : 0777u) << "left as it was";
            continue;
        }
        EXPECT_EQ(got, folder);
        // Stops here on null, since the next line builds a string from env.
        ASSERT_NE(env, nullptr);
        EXPECT_EQ(std::string(env), folder);
        EXPECT_EQ(modeOf(folder), 0700u);
        // Qt takes the folder without a word.
        messages.clear();
        // The handler is installed around this one call only, so messages from elsewhere are not
        // counted.
        QtMessageHandler saved = qInstallMessageHandler(keepMessage);
        QString location = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        qInstallMessageHandler(saved);
        EXPECT_EQ(location.toStdString(), folder);
        EXPECT_EQ(messages, std::vector<std::string>{});
    }
}

TEST(RuntimeDir, ANamedFolderIsLeftAlone)
{
    TempDir tmp;
    EnvVar tmpdir("TMPDIR", tmp.path().c_str());
    EnvVar runtime("XDG_RUNTIME_DIR", "/somewhere/else");
    EXPECT_EQ(providePrivateRuntimeDir(), "");
    EXPECT_STREQ(std::getenv("XDG_RUNTIME_DIR"), "/somewhere/else");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "nothing created";
}

TEST_F(FormTest, DrawCaptionIsCentredOnItsBox)
{
    auto *cb = static_cast<CheckBox *>(form->cb_kresli);
    QRect box = cb->boxRect();
    QRect caption = cb->captionRect();
    EXPECT_EQ(box.size(), QSize(13, 13));
    // QRect's bottom is top + height - 1, so top + bottom is twice the centre. In a control 17
    // high the box spans rows 2 to 14, and 2 + 14 = 16.
    EXPECT_EQ(box.top() + box.bottom(), cb->height() - 1) << "the box is centred in the control";
    // The caption's line (ascent plus descent) centred on the box, to the
    // nearest pixel.
    EXPECT_EQ(caption.height(), cb->fontMetrics().height());
    // Doubled centres again, so 1 means half a pixel. A caption of even height cannot share the
    // exact centre of a 13-pixel box.
    EXPECT_LE(std::abs((caption.top() + caption.bottom()) - (box.top() + box.bottom())), 1);
    EXPECT_GT(caption.left(), box.right());

    // The control draws its box where it says: the box's left edge is the
    // only ink in column 0, from its top to its bottom row.
    QImage img = cb->grab().toImage();
    QRgb face = img.pixel(0, 0);
    // Both stay -1 when column 0 holds no ink, which then fails the comparison with the box.
    int first = -1, last = -1;
    for (int y = 0; y < img.height(); ++y)
        if (img.pixel(0, y) != face) {
            if (first < 0)
                first = y;
            last = y;
        }
    EXPECT_EQ(first, box.top());
    EXPECT_EQ(last, box.bottom());
}
