/*
 * Each call builds a Qt dialog on the stack, runs it modally over parent_ and turns the outcome
 * into plain standard strings, so callers handle no Qt types. The file and folder choosers return
 * nullopt on cancel or an empty selection. The one state carried between calls, besides the
 * parent, is lastFilter_, which the open dialog reads before it is shown and updates after it is
 * accepted.
 */
#include "app/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace t2000 {

// Goes through the list version, so a single-filter call also updates lastFilter_ when accepted.
std::optional<std::string> QtDialogs::openFile(const std::string &filter,
                                               const std::string &initialPath)
{
    return openFileWithFilters({filter}, initialPath);
}

std::optional<std::string> QtDialogs::openFileWithFilters(const std::vector<std::string> &filters,
                                                          const std::string &initialPath)
{
    // "description|pattern" becomes Qt's "description (pattern)".
    QStringList qtFilters;
    QString chosen;
    for (const std::string &filter : filters) {
        QString f = QString::fromStdString(filter);
        int bar = f.indexOf('|');
        // Only the first bar splits: "waves|*.wav" has bar = 5 and gives "waves (*.wav)". An entry
        // without a bar is passed on unchanged.
        qtFilters << (bar < 0 ? f : f.left(bar) + " (" + f.mid(bar + 1) + ")");
        // lastFilter_ holds the caller's form, so the comparison uses the unconverted entry.
        if (filter == lastFilter_)
            chosen = qtFilters.back();
    }
    if (chosen.isEmpty() && !qtFilters.isEmpty())
        chosen = qtFilters.front();

    QFileDialog dialog(parent_);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile); // a typed name need not exist
    dialog.setNameFilters(qtFilters);
    if (!chosen.isEmpty())
        dialog.selectNameFilter(chosen);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setSizeGripEnabled(true);
    if (!initialPath.empty()) {
        // "/tapes/a.wav" opens in /tapes with a.wav filled in; "/tapes/" opens in the same folder
        // with no name.
        QFileInfo info(QString::fromStdString(initialPath));
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // qtFilters has one entry per filter in the same order, so its index is valid in filters too.
    // An index of -1 keeps the earlier choice, as does a cancelled dialog, which has returned
    // before this.
    const int index = static_cast<int>(qtFilters.indexOf(dialog.selectedNameFilter()));
    if (index >= 0)
        lastFilter_ = filters[static_cast<size_t>(index)];
    return dialog.selectedFiles().first().toStdString();
}

std::optional<std::string> QtDialogs::chooseFolder(const std::string &title,
                                                   const std::string &initialFolder)
{
    QFileDialog dialog(parent_, QString::fromStdString(title),
                       QString::fromStdString(initialFolder));
    // ShowDirsOnly takes effect only in Directory mode, so the two settings belong together.
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

// Neither reads nor changes lastFilter_, so saving does not affect which filter the next open
// dialog starts with.
std::optional<std::string> QtDialogs::saveFile(const std::string &title, const std::string &filter,
                                               const std::string &initialPath)
{
    QString f = QString::fromStdString(filter);
    const int bar = static_cast<int>(f.indexOf('|'));
    if (bar >= 0)
        f = f.left(bar) + " (" + f.mid(bar + 1) + ")";
    QFileDialog dialog(parent_, QString::fromStdString(title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(f);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (!initialPath.empty())
        dialog.selectFile(QString::fromStdString(initialPath));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

void QtDialogs::openInBrowser(const std::string &path)
{
    // fromLocalFile builds a file URL and keeps characters such as # as part of the name; parsing
    // the path as a URL would cut it there.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void QtDialogs::information(const std::string &title, const std::string &text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Ok, parent_);
    // Blocks the caller until the box is closed, while a nested event loop keeps handling other
    // events.
    box.exec();
}

void QtDialogs::error(const std::string &title, const std::string &text)
{
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Ok, parent_);
    box.exec();
}

void QtDialogs::about(const std::string &title, const std::string &text)
{
    QMessageBox::about(parent_, QString::fromStdString(title), QString::fromStdString(text));
}

void QtDialogs::beep()
{
    QApplication::beep();
}

} // namespace t2000
