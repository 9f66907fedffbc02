// The platform's modal dialogs and the beep, behind one seam: the window
// program uses QtDialogs; tests use a fake that answers the file dialog and
// records every box it would have shown.
#pragma once

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace t2000 {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The open-file dialog. filter is "description|pattern"; initialPath is the
    // path chosen last (empty the first time). A typed name of a file that
    // does not exist is returned as it is. Nothing when cancelled.
    virtual std::optional<std::string> openFile(const std::string &filter,
                                                const std::string &initialPath) = 0;
    // The open-file dialog with more than one filter entry, each
    // "description|pattern": the first is listed first and chosen, the
    // others follow. A seam that offers no list of its own shows the first
    // entry alone.
    virtual std::optional<std::string> openFileWithFilters(const std::vector<std::string> &filters,
                                                           const std::string &initialPath)
    {
        return openFile(filters.empty() ? std::string() : filters.front(), initialPath);
    }
    // A folder chooser; nothing when cancelled (as a seam without one is).
    virtual std::optional<std::string> chooseFolder(const std::string & /*title*/,
                                                    const std::string & /*initialFolder*/)
    {
        return std::nullopt;
    }
    // A save-file dialog for one filter "description|pattern"; nothing when
    // cancelled. The caller decides whether an existing file is replaced.
    virtual std::optional<std::string> saveFile(const std::string & /*title*/,
                                                const std::string & /*filter*/,
                                                const std::string & /*initialPath*/)
    {
        return std::nullopt;
    }
    // Shows a local file with the desktop's browser.
    virtual void openInBrowser(const std::string & /*path*/) {}
    // A plain message box with an OK button.
    virtual void information(const std::string &title, const std::string &text) = 0;
    // A message box with an error icon and an OK button.
    virtual void error(const std::string &title, const std::string &text) = 0;
    // The program's About box: its name, version and licence. A seam
    // without one shows a plain message box.
    virtual void about(const std::string &title, const std::string &text)
    {
        information(title, text);
    }
    virtual void beep() = 0;
};

class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget *parent = nullptr) : parent_(parent) {}
    void setParent(QWidget *parent) { parent_ = parent; }

    std::optional<std::string> openFile(const std::string &filter,
                                        const std::string &initialPath) override;
    std::optional<std::string> openFileWithFilters(const std::vector<std::string> &filters,
                                                   const std::string &initialPath) override;
    std::optional<std::string> chooseFolder(const std::string &title,
                                            const std::string &initialFolder) override;
    std::optional<std::string> saveFile(const std::string &title, const std::string &filter,
                                        const std::string &initialPath) override;
    void openInBrowser(const std::string &path) override;
    void information(const std::string &title, const std::string &text) override;
    void error(const std::string &title, const std::string &text) override;
    void about(const std::string &title, const std::string &text) override;
    void beep() override;

private:
    QWidget *parent_;
    // The filter entry chosen at the last accepted dialog: the next one
    // starts with it when it offers it again.
    std::string lastFilter_;
};

} // namespace t2000
