// The window program: takes no arguments, shows the main window and runs the
// event loop until it is closed. Nothing is saved.
#include "app/dialogs.h"
#include "app/form.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>

int main(int argc, char *argv[])
{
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
