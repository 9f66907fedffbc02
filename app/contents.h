// The tape-contents window: scans the open recording on a worker (the
// decoder and the channel chosen in the window, remembered between runs;
// at first auto and the channel the import chose), its bar showing how far
// the whole scan has come, and lists every file on it in the order of the
// tape. Return or a double click on a row loads that file into the main
// window and leaves the focus in the list; "Save all" writes every good
// file into a chosen folder as the scan does and says what became of each,
// "Report" writes the scan's page and shows it. Stop keeps what was found;
// Rescan reads every recording listed again; closing the window stops its
// scan.
//
// "Add recording…" scans another recording of the tape (or of another tape)
// in the same way and lists its files below the others. The files of all the
// recordings listed are combined as the tool combines the recordings of one
// run (combineReadings): readings of one program of which none is ok alone
// become one combined file where together they hold every byte. Each row
// says which recording it came from; Save all and Report take them all.
#pragma once

#include "session/recording.h"
#include "session/scan.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

    // Starts scanning the recording; a scan under way is stopped first, and
    // the recordings listed are forgotten. channel is the one Open chose,
    // read when the window's channel choice is "as Open chose".
    void scan(const std::string &recording, audio::ChannelChoice channel, int avrlen);
    // Scans another recording and lists its files with those listed, the
    // readings of all of them combined; a recording listed already is not
    // read twice. Does nothing while a scan runs or before one has listed
    // the files of the first recording.
    void addRecording(const std::string &recording);
    // Scans every recording listed again, with the choices now made.
    void rescan();
    // Asks a running scan to end; it ends within a few milliseconds while it
    // walks the recording, and before the robust decoder's next stream.
    void stop();
    // Forgets the list and the recording it came from (it was closed).
    void forget();
    bool scanning() const;
    // The first recording as scanned, its files combined with those of the
    // others; null until its scan has ended.
    const RecordingResult *scanned() const
    {
        return recordings_.empty() ? nullptr : &recordings_.front();
    }
    // Every recording listed, the first one first, in the order added.
    const std::vector<RecordingResult> &recordings() const { return recordings_; }
    // The recording the list (or the scan under way) belongs to: the first.
    const std::string &recording() const { return recording_; }

    // A row of the list: the recording (its index in recordings()) and the
    // file (its index in that recording's files).
    struct Row {
        size_t recording = 0;
        size_t file = 0;
    };
    // The row's file; nothing for a row that is not there.
    std::optional<Row> rowAt(int row) const;

    // Called with the recording's and the file's index when the user loads
    // a row.
    std::function<void(size_t recording, size_t file)> onLoad;

    QTableWidget *list;
    QPushButton *saveAll, *report, *stopButton, *rescanButton, *addButton, *closeButton;
    // The decoder ("auto", "literal", "robust") and the channel ("as Open
    // chose", "left", "right", "mix") the scan reads with.
    QComboBox *methodChoice, *channelChoice;
    QProgressBar *progress;
    QLabel *status;

    // The column headings of the list. The last, the recording a row came
    // from, shows while more than one recording is listed.
    static const char *const kHeadings[];
    // The button that adds a recording, and the title of its file dialog.
    static const char *const kAddRecording;

protected:
    void closeEvent(QCloseEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    // A recording of the list as it was read, before its files were
    // combined with those of the others: what a further recording is
    // combined with again.
    struct AsRead {
        std::string path;
        audio::ChannelChoice channel; // the channel Open chose, or none for an added one
        std::vector<FileResult> files;
        // Blocks found with no header claiming them: they join the program
        // whose block they match when recordings are combined again.
        std::vector<HeaderlessBlock> headerless;
        ExitStatus status = ExitStatus::Written;
        std::vector<StripData> strips;
    };
    struct Job;

    // Starts the worker on the recordings to read, to be combined with the
    // ones kept as they are listed (the first `kept` of the list).
    void start(std::vector<AsRead> toRead, size_t kept);
    void choose();
    void showProgress(int64_t done, int64_t total);
    void finish();
    void fill();
    void loadCurrent();
    void saveAllFiles();
    void writeReport();
    void showError(const std::string &message);

    Dialogs &dialogs_;
    // Runs the scan; what it read is left in job_.
    Worker *worker_;
    std::shared_ptr<Job> job_;
    std::vector<RecordingResult> recordings_;
    std::vector<AsRead> asRead_;
    std::vector<Row> rows_;
    std::string recording_;
    audio::ChannelChoice openChannel_;
    int avrlen_ = 64;
};

} // namespace t2000
