// The window program: shows the main window and runs the event loop until it
// is closed. Only the recordings opened last and their folder are kept
// between runs (TForm1's settings). Started with the path of a recording (as a
// desktop's "open with" starts it), it opens that recording as Open would
// open one chosen in its dialog; -h/--help and -V/--version print their text
// and start no window.
#include "app/dialogs.h"
#include "app/form.h"
#include "app/runtime_dir.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>

namespace {

// The dialogs of the window, whose first open-file dialog is answered with
// the recording named at start.
class StartDialogs : public t2000::QtDialogs {
public:
    std::optional<std::string> first;
    std::optional<std::string> openFileWithFilters(const std::vector<std::string> &filters,
                                                   const std::string &initialPath) override
    {
        if (first) {
            std::optional<std::string> path = std::move(first);
            first.reset();
            return path;
        }
        return QtDialogs::openFileWithFilters(filters, initialPath);
    }
};

const char *const kUsage = "Usage: t2000 [RECORDING]\n"
                           "       t2000 -h | --help | -V | --version\n";

// What is wrong with the arguments besides the options of Qt's own, or
// nothing: at most one recording and no option of the program's but -h
// and -V (answered before). Qt's options are -name value or -flag, with one
// dash or two.
const char *usageError(const QStringList &args)
{
    if (args.size() > 1)
        return "one recording at most";
    if (args.size() == 1 && args.front().startsWith('-'))
        return "unknown option";
    return nullptr;
}

// The arguments of argv that are not Qt's own options, as Qt would leave
// them, for the one case in which Qt cannot start: without a display.
QStringList argumentsBesidesQt(int argc, char *argv[])
{
    static const char *const valued[] = {"platform",      "platformpluginpath",
                                         "platformtheme", "plugin",
                                         "display",       "geometry",
                                         "style",         "stylesheet",
                                         "session",       "name",
                                         "title",         "qwindowgeometry",
                                         "qwindowicon",   "qwindowtitle",
                                         "qmljsdebugger", "screen"};
    static const char *const flags[] = {"reverse", "nograb", "dograb", "sync", "widgetcount"};
    QStringList out;
    for (int k = 1; k < argc; ++k) {
        const QString a = QString::fromLocal8Bit(argv[k]);
        QString bare = a;
        while (bare.startsWith('-'))
            bare.remove(0, 1);
        auto in = [&bare](const auto &names) {
            return std::any_of(std::begin(names), std::end(names),
                               [&bare](const char *n) { return bare == QLatin1String(n); });
        };
        if (a.startsWith('-') && in(valued)) {
            ++k;
            continue;
        }
        if (a.startsWith('-') && in(flags))
            continue;
        out.push_back(a);
    }
    return out;
}

int *g_argc = nullptr;
char **g_argv = nullptr;

// Qt ends the program with a fatal message when it finds no display to show
// the window on; the program ends instead with its own message and status
// 1, or with the usage and status 2 when the arguments were wrong anyway.
void noDisplayHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        std::cerr << qFormatLogMessage(type, context, message).toLocal8Bit().constData() << '\n';
        return;
    }
    if (const char *wrong = usageError(argumentsBesidesQt(*g_argc, g_argv))) {
        std::cerr << "t2000: " << wrong << "\n" << kUsage;
        std::_Exit(2);
    }
    std::cerr << "t2000: no display to show the window on\n"
              << "The window needs a desktop session (X11 or Wayland); t2000-cli decodes\n"
              << "recordings without one.\n";
    std::_Exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    // Answered before any window system is asked for, so that they work
    // without a display.
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "-h") == 0 || std::strcmp(argv[k], "--help") == 0) {
            std::cout << kUsage << "\n"
                      << "Decodes Atari 8-bit cassette recordings saved in the T2000 turbo\n"
                      << "format, step by step in a window, and writes the program as out.xex\n"
                      << "or out.tba beside the recording. RECORDING is opened at start, as\n"
                      << "Open opens a file. t2000-cli runs the same stages without a window.\n";
            return 0;
        }
        if (std::strcmp(argv[k], "-V") == 0 || std::strcmp(argv[k], "--version") == 0) {
            std::cout << "t2000 " << T2000_VERSION << '\n';
            return 0;
        }
    }
    // Qt warns at every start when the runtime folder is not named; the
    // program names a private one itself (Qt would use the same folder).
    t2000::providePrivateRuntimeDir();
    g_argc = &argc;
    g_argv = argv;
    const QtMessageHandler before = qInstallMessageHandler(noDisplayHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(before);
    QApplication::setApplicationName(QString::fromLatin1(t2000::kAppTitle));
    QApplication::setApplicationVersion(QStringLiteral(T2000_VERSION));
    // What is left once Qt has taken its own options.
    QStringList args = QApplication::arguments();
    args.removeFirst();
    if (const char *wrong = usageError(args)) {
        std::cerr << "t2000: " << wrong << "\n" << kUsage;
        return 2;
    }
    // The window's font; the system sans serif stands in when it is missing.
    const QString sans = QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf");
    if (QFile::exists(sans))
        QFontDatabase::addApplicationFont(sans);

    StartDialogs dialogs;
    t2000::TForm1 form(dialogs);
    dialogs.setParent(&form);
    form.show();
    if (!args.isEmpty()) {
        dialogs.first = QFile::encodeName(args.front()).toStdString();
        QTimer::singleShot(0, form.Button1, &QPushButton::click);
    }
    return app.exec();
}
