// The tape-contents window: scans the open recording on a worker thread
// (method auto, the channel the import chose) and lists every file on it in
// the order of the tape. Return or a double click on a row loads that file
// into the main window; "Save all" writes every good file into a chosen
// folder as the scan does, "Report" writes the scan's page and shows it.
#pragma once

#include "session/recording.h"

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

namespace t2000 {

class Dialogs;

class TapeContents : public QWidget {
public:
    TapeContents(Dialogs &dialogs, QWidget *parent);
    ~TapeContents() override;

    // Starts scanning the recording; a scan under way is stopped first.
    void scan(const std::string &recording, audio::ChannelChoice channel, int avrlen);
    // Asks a running scan to end; it ends within a few milliseconds while it
    // walks the recording.
    void stop();
    // Forgets the list (the recording it came from was closed).
    void forget();
    bool scanning() const { return job_ != nullptr; }
    const RecordingResult *scanned() const { return scanned_.get(); }
    // The recording the list (or the scan under way) belongs to.
    const std::string &recording() const { return recording_; }

    // Called with the file's index when the user loads a row.
    std::function<void(size_t)> onLoad;

    QTableWidget *list;
    QPushButton *saveAll, *report, *stopButton;
    QProgressBar *progress;
    QLabel *status;

    // The column headings of the list.
    static const char *const kHeadings[];

private:
    struct Job;
    void poll();
    void finish();
    void fill();
    void loadCurrent();
    void saveAllFiles();
    void writeReport();
    void showError(const std::string &message);

    Dialogs &dialogs_;
    std::shared_ptr<Job> job_;
    std::unique_ptr<RecordingResult> scanned_;
    std::string recording_;
    QTimer *poll_;
};

} // namespace t2000
