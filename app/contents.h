// The tape-contents window: scans the open recording on a worker (the
// decoder and the channel chosen in the window, remembered between runs;
// at first auto and the channel the import chose), its bar showing how far
// the whole scan has come, and lists every file on it in the order of the
// tape. Return or a double click on a row loads that file into the main
// window and leaves the focus in the list; "Save all" writes every good
// file into a chosen folder as the scan does and says what became of each,
// "Report" writes the scan's page and shows it. Stop keeps what was found;
// Rescan reads the recording again; closing the window stops its scan.
#pragma once

#include "session/recording.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace t2000 {

class Dialogs;
class Worker;

class TapeContents : public QWidget {
public:
    TapeContents(Dialogs &dialogs, QWidget *parent);
    ~TapeContents() override;

    // Starts scanning the recording; a scan under way is stopped first.
    // channel is the one Open chose, read when the window's channel choice
    // is "as Open chose".
    void scan(const std::string &recording, audio::ChannelChoice channel, int avrlen);
    // Scans the recording of the last scan again, with the choices now made.
    void rescan();
    // Asks a running scan to end; it ends within a few milliseconds while it
    // walks the recording, and before the robust decoder's next stream.
    void stop();
    // Forgets the list and the recording it came from (it was closed).
    void forget();
    bool scanning() const;
    const RecordingResult *scanned() const { return scanned_.get(); }
    // The recording the list (or the scan under way) belongs to.
    const std::string &recording() const { return recording_; }

    // Called with the file's index when the user loads a row.
    std::function<void(size_t)> onLoad;

    QTableWidget *list;
    QPushButton *saveAll, *report, *stopButton, *rescanButton, *closeButton;
    // The decoder ("auto", "literal", "robust") and the channel ("as Open
    // chose", "left", "right", "mix") the scan reads with.
    QComboBox *methodChoice, *channelChoice;
    QProgressBar *progress;
    QLabel *status;

    // The column headings of the list.
    static const char *const kHeadings[];

protected:
    void closeEvent(QCloseEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    void showProgress(int64_t done, int64_t total);
    void finish();
    void fill();
    void loadCurrent();
    void saveAllFiles();
    void writeReport();
    void showError(const std::string &message);

    Dialogs &dialogs_;
    // Runs the scan; what it read is left in result_.
    Worker *worker_;
    std::shared_ptr<RecordingResult> result_;
    std::unique_ptr<RecordingResult> scanned_;
    std::string recording_;
    audio::ChannelChoice openChannel_;
    int avrlen_ = 64;
};

} // namespace t2000
