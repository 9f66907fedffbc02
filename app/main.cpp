// The window program: takes no arguments, shows the main window and runs the
// event loop until it is closed. Nothing is saved.
#include "app/dialogs.h"
#include "app/form.h"
#include "app/runtime_dir.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>

int main(int argc, char *argv[])
{
    // Qt warns at every start when the runtime folder is not named; the
    // program names a private one itself (Qt would use the same folder).
    t2000::providePrivateRuntimeDir();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(t2000::kAppTitle));
    QApplication::setApplicationVersion(QStringLiteral(T2000_VERSION));
    // The window's font; the system sans serif stands in when it is missing.
    const QString sans = QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf");
    if (QFile::exists(sans))
        QFontDatabase::addApplicationFont(sans);

    t2000::QtDialogs dialogs;
    t2000::TForm1 form(dialogs);
    dialogs.setParent(&form);
    form.show();
    return app.exec();
}
