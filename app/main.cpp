// The window program: shows the main window and runs the event loop until it
// is closed; a recording named on the command line is opened at start.
// --help and --version answer without a window. Nothing is saved.
#include "app/command_line.h"
#include "app/dialogs.h"
#include "app/form.h"
#include "app/runtime_dir.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    // --help and --version need no display: they are answered before the
    // application object connects to one.
    std::vector<std::string> raw(argv + 1, argv + argc);
    const std::string program = argc > 0 ? argv[0] : "t2000";
    for (const std::string &a : raw) {
        if (a == "--")
            break;
        if (a == "--help" || a == "-h") {
            std::fputs(t2000::windowUsage(program).c_str(), stdout);
            return 0;
        }
        if (a == "--version" || a == "-v") {
            std::fputs(t2000::windowVersion().c_str(), stdout);
            return 0;
        }
    }

    // Qt warns at every start when the runtime folder is not named; the
    // program names a private one itself (Qt would use the same folder).
    t2000::providePrivateRuntimeDir();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(t2000::kAppTitle));
    QApplication::setApplicationVersion(QStringLiteral(T2000_VERSION));

    // The arguments Qt left: its own options are gone.
    std::vector<std::string> args;
    const QStringList qtArgs = QApplication::arguments();
    for (qsizetype k = 1; k < qtArgs.size(); ++k)
        args.push_back(qtArgs[k].toStdString());
    const t2000::WindowArgs parsed = t2000::parseWindowArgs(args);
    if (parsed.action == t2000::WindowArgs::Error) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), parsed.message.c_str(),
                     t2000::windowUsage(program).c_str());
        return 2;
    }

    // The window's font; the system sans serif stands in when it is missing.
    const QString sans = QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf");
    if (QFile::exists(sans))
        QFontDatabase::addApplicationFont(sans);

    t2000::QtDialogs dialogs;
    t2000::TForm1 form(dialogs);
    dialogs.setParent(&form);
    form.show();
    if (!parsed.recording.empty()) {
        // Opened once the event loop runs, so that an error box has the
        // window shown behind it.
        const std::string recording = parsed.recording;
        QTimer::singleShot(0, &form, [&form, recording] {
            form.guard([&form, &recording] { form.openChosen(recording); });
        });
    }
    return app.exec();
}
