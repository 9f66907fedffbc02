/*
 * Lists the files found on one or more tape recordings and saves or reports them. scan(),
 * addRecording() and rescan() go through start(), which fills a Job and hands it to the worker;
 * the worker reads and combines inside the Job alone, and finish() moves the results into
 * recordings_ and asRead_, whose indexes stay in step. fill() then rebuilds the table and rows_,
 * which maps a table row back to its recording and file. forget() drops job_, so a scan that ends
 * afterwards finds no list to fill. Saving and reporting work from recordings_, not from the
 * table.
 */
#include "app/contents.h"

#include "app/dialogs.h"
#include "app/form.h"
#include "app/worker.h"
#include "core/errors.h"
#include "decode/header.h"
#include "report/html.h"
#include "report/html_batch.h"
#include "report/scan_report.h"
#include "session/combine.h"
#include "session/outputs.h"
#include "session/session.h"
#include "session/targets.h"

#include <QApplication>
#include <QBrush>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace t2000 {

namespace {

// A sample number as minutes and seconds: "1:02.5".
QString timeText(int64_t sample)
{
    if (sample < 0)
        return QStringLiteral("-");
    const double seconds = static_cast<double>(sample) / timing::kSampleRate;
    const int minutes = static_cast<int>(seconds / 60);
    char text[32];
    // The width 4 counts the decimal point: 62.5 seconds give 1 minute and 2.5 left over, padded
    // to "02.5".
    std::snprintf(text, sizeof text, "%d:%04.1f", minutes, seconds - minutes * 60.0);
    return QString::fromLatin1(text);
}

// An Atari name as the list shows it: without its padding, characters
// outside printable ASCII as dots.
QString nameText(const std::string &name)
{
    // Trimming touches the end alone; a 0x9B, the Atari's end-of-line character, inside the name
    // stays and shows as a dot. The cast is needed where plain char is signed: the byte would be
    // negative there and would not equal 0x9B.
    std::string_view s = name;
    while (!s.empty() &&
           (s.back() == '\0' || s.back() == ' ' || static_cast<unsigned char>(s.back()) == 0x9B))
        s.remove_suffix(1);
    QString out;
    for (char c : s)
        out += c >= 0x20 && c < 0x7F ? QChar::fromLatin1(c) : QChar('.');
    return out;
}

// The list: Return loads the current row instead of passing the key on;
// Home and End go to the first and the last file, Escape closes the window.
class FileList : public QTableWidget {
public:
    using QTableWidget::QTableWidget;
    std::function<void()> onReturn;

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && onReturn) {
            onReturn();
            return;
        }
        // The view would take Escape for itself: it closes the window.
        if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
            window()->close();
            return;
        }
        // An empty list leaves these keys to the view, as it has no row to go to. currentColumn()
        // is -1 when no cell is current, hence the floor of 0.
        if ((e->key() == Qt::Key_Home || e->key() == Qt::Key_End) && rowCount() > 0) {
            const int row = e->key() == Qt::Key_Home ? 0 : rowCount() - 1;
            setCurrentCell(row, std::max(0, currentColumn()));
            selectRow(row);
            return;
        }
        QTableWidget::keyPressEvent(e);
    }
};

// The decoder of a file as one word; the pass that read it is the cell's
// tooltip.
QString methodWord(const FileResult &f)
{
    if (f.method.rfind("combined", 0) == 0)
        return QStringLiteral("combined");
    return QString::fromLatin1(methodName(f.reader));
}

// A recording as the list names it: its file name.
std::string fileName(const std::string &path)
{
    return QFileInfo(QString::fromStdString(path)).fileName().toStdString();
}

// A reading of a combined file as its tooltip names it: "a.wav file 1".
std::string readingText(const ReadingId &id)
{
    return fileName(id.recording) + " file " + std::to_string(id.number);
}

// Combines the readings of one program across the recordings as the tool
// does, writing nothing: the combined file is written with the others when
// the user asks (Save all, to XEX).
void combineAside(std::vector<RecordingResult> &results, ScanOptions o)
{
    // o is this function's own copy, so switching writing off does not reach the job's options.
    o.write = false;
    RunOutputs outputs(false);
    combineReadings(results, o, outputs);
}

// Where the window keeps its choices between runs.
QSettings settings()
{
    return QSettings(QStringLiteral("t2000"), QStringLiteral("t2000"));
}
constexpr const char *kMethodKey = "contents/method";
constexpr const char *kChannelKey = "contents/channel";

// These texts are the combo box entries, the values stored in the settings and the input of
// parseMethod() and audio::parseChannel(), so a changed text must still suit all three. Entry 0 is
// the fallback for an unknown stored text; for channels it also means that none is forced, which
// start() tests by index.
const char *const kMethods[] = {"auto", "literal", "robust"};
const char *const kChannels[] = {"as Open chose", "left", "right", "mix"};

// A text that matches no item, as on a first run with nothing stored, gives 0 and so the first
// choice.
int indexOf(const QString &text, const char *const *items, size_t count)
{
    for (size_t k = 0; k < count; ++k)
        if (text == QLatin1String(items[k]))
            return static_cast<int>(k);
    return 0;
}

} // namespace

// Other code relies on these positions: fill() builds its cells in this order and treats 3, 4 and
// 9 specially, the constructor puts tooltips on 7, 8 and 9, and forget() hides 9. A column put in
// the middle moves them all.
const char *const TapeContents::kHeadings[] = {"#",         "Name",     "Variant", "Status",
                                               "Method",    "Header",   "Block",   "Stated bytes",
                                               "File size", "Recording"};
const char *const TapeContents::kAddRecording = "Add recording\u2026";

// What the worker reads: the recordings to read, and the ones listed
// already, as they were read, to combine them with. What it read is left in
// it for the interface thread.
struct TapeContents::Job {
    ScanOptions options;
    bool channelChosen = false; // the window's channel holds for every recording
    std::vector<AsRead> toRead;
    std::vector<RecordingResult> kept; // files as read, combined on the worker
    // Once the worker is done, kept and read hold the files as combined, while readAsRead holds
    // copies taken before combining. read and readAsRead match index by index; after a stop both
    // may be shorter than toRead.
    std::vector<RecordingResult> read;
    std::vector<AsRead> readAsRead;
};

TapeContents::TapeContents(Dialogs &dialogs, QWidget *parent)
    : QWidget(parent, Qt::Window), dialogs_(dialogs)
{
    setWindowTitle(QStringLiteral("Tape contents"));
    resize(760, 320);

    auto *fileList = new FileList(0, static_cast<int>(std::size(kHeadings)), this);
    list = fileList;
    QStringList headings;
    for (const char *h : kHeadings)
        headings << QString::fromLatin1(h);
    list->setHorizontalHeaderLabels(headings);
    list->verticalHeader()->hide();
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab has to leave the table for the tab order set below to work; with this navigation on it
    // would step from cell to cell.
    list->setTabKeyNavigation(false);
    list->horizontalHeader()->setStretchLastSection(true);
    fileList->onReturn = [this] { loadCurrent(); };
    connect(list, &QTableWidget::doubleClicked, this,
            [this](const QModelIndex &) { loadCurrent(); });

    list->horizontalHeaderItem(7)->setToolTip(
        QStringLiteral("The count of bytes the file's header states"));
    list->horizontalHeaderItem(8)->setToolTip(
        QStringLiteral("The size of the file Save all writes, header segments included"));
    list->horizontalHeaderItem(9)->setToolTip(
        QStringLiteral("The recording the file was read from"));

    saveAll = new QPushButton(QStringLiteral("Save all"), this);
    report = new QPushButton(QStringLiteral("Report"), this);
    stopButton = new QPushButton(QStringLiteral("Stop"), this);
    rescanButton = new QPushButton(QStringLiteral("Rescan"), this);
    addButton = new QPushButton(QString::fromUtf8(kAddRecording), this);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    addButton->setToolTip(QStringLiteral("Read another recording of the tape: the files of all "
                                         "the recordings listed are combined"));
    for (QPushButton *b : {saveAll, report, stopButton, rescanButton, addButton, closeButton})
        b->setAutoDefault(false);
    closeButton->setToolTip(QStringLiteral("Close the window (Escape, Ctrl+W)"));
    connect(saveAll, &QPushButton::clicked, this, [this] { saveAllFiles(); });
    connect(report, &QPushButton::clicked, this, [this] { writeReport(); });
    connect(stopButton, &QPushButton::clicked, this, [this] { stop(); });
    connect(rescanButton, &QPushButton::clicked, this, [this] { rescan(); });
    connect(addButton, &QPushButton::clicked, this, [this] { choose(); });
    connect(closeButton, &QPushButton::clicked, this, [this] { close(); });
    for (const QKeySequence &k :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto *shortcut = new QShortcut(k, this);
        connect(shortcut, &QShortcut::activated, this, [this] { close(); });
    }

    methodChoice = new QComboBox(this);
    channelChoice = new QComboBox(this);
    for (const char *m : kMethods)
        methodChoice->addItem(QString::fromLatin1(m));
    for (const char *c : kChannels)
        channelChoice->addItem(QString::fromLatin1(c));
    methodChoice->setToolTip(QStringLiteral("The decoder the scan reads with, as t2000-cli's "
                                            "--method; Rescan reads again with a new choice"));
    channelChoice->setToolTip(QStringLiteral("The channel of a recording with more than one, as "
                                             "t2000-cli's --channel"));
    {
        // The choices are restored before the change signals are connected, so putting them back
        // does not write them to the settings again.
        const QSettings s = settings();
        methodChoice->setCurrentIndex(
            indexOf(s.value(QLatin1String(kMethodKey)).toString(), kMethods, std::size(kMethods)));
        channelChoice->setCurrentIndex(indexOf(s.value(QLatin1String(kChannelKey)).toString(),
                                               kChannels, std::size(kChannels)));
    }
    connect(methodChoice, &QComboBox::currentIndexChanged, this, [this](int) {
        // The text is stored rather than the index, so a stored choice keeps its meaning if the
        // entries are reordered.
        settings().setValue(QLatin1String(kMethodKey), methodChoice->currentText());
    });
    connect(channelChoice, &QComboBox::currentIndexChanged, this, [this](int) {
        settings().setValue(QLatin1String(kChannelKey), channelChoice->currentText());
    });
    auto *methodLabel = new QLabel(QStringLiteral("&Decoder"), this);
    methodLabel->setBuddy(methodChoice);
    auto *channelLabel = new QLabel(QStringLiteral("C&hannel"), this);
    channelLabel->setBuddy(channelChoice);
    progress = new QProgressBar(this);
    progress->setRange(0, 1000);
    status = new QLabel(this);

    auto *side = new QVBoxLayout;
    side->addWidget(saveAll);
    side->addWidget(report);
    side->addSpacing(8);
    side->addWidget(methodLabel);
    side->addWidget(methodChoice);
    side->addWidget(channelLabel);
    side->addWidget(channelChoice);
    side->addWidget(rescanButton);
    side->addWidget(addButton);
    side->addStretch(1);
    side->addWidget(stopButton);
    side->addWidget(closeButton);
    auto *top = new QHBoxLayout;
    top->addWidget(list, 1);
    top->addLayout(side);
    auto *all = new QVBoxLayout(this);
    all->addLayout(top, 1);
    all->addWidget(progress);
    all->addWidget(status);
    // Tab goes down the window as it is laid out.
    QWidget *order[] = {list,         saveAll,   report,     methodChoice, channelChoice,
                        rescanButton, addButton, stopButton, closeButton};
    for (size_t k = 0; k + 1 < std::size(order); ++k)
        setTabOrder(order[k], order[k + 1]);

    worker_ = new Worker(Worker::Turns::Free, this);
    worker_->onProgress = [this](int64_t done, int64_t total) { showProgress(done, total); };
    worker_->onFinished = [this] { finish(); };
    // Sets the empty state of the table, the buttons and the bar, so all of them have to exist by
    // now.
    forget();
}

TapeContents::~TapeContents()
{
    // The override cursor belongs to the application and would outlast this window. start() pushed
    // one for the scan under way, and finish(), which would pop it, no longer has a window to work
    // on.
    if (worker_->busy()) {
        worker_->abandon();
        QApplication::restoreOverrideCursor();
    }
}

bool TapeContents::scanning() const
{
    return worker_->busy();
}

// Begins a new list. forget() clears recording_, so the new values are set after it; start() reads
// avrlen_, so they are set before that. With 0 kept, the new recording becomes the first of the
// list.
void TapeContents::scan(const std::string &recording, audio::ChannelChoice channel, int avrlen)
{
    if (worker_->busy()) {
        worker_->abandon();
        QApplication::restoreOverrideCursor();
    }
    forget();
    recording_ = recording;
    openChannel_ = channel;
    avrlen_ = avrlen;
    AsRead first;
    first.path = recording;
    first.channel = channel;
    start({std::move(first)}, 0);
}

// Reads the new recording alone but hands over all the listed ones as kept, since its readings may
// complete theirs or the other way round. A call made while a scan runs is dropped, not queued.
void TapeContents::addRecording(const std::string &recording)
{
    if (worker_->busy() || recordings_.empty() || recording.empty())
        return;
    for (const RecordingResult &r : recordings_)
        if (sameFile(recording, r.path)) {
            dialogs_.information(windowTitle().toStdString(),
                                 "'" + recording + "' is listed already");
            return;
        }
    AsRead added;
    added.path = recording;
    start({std::move(added)}, recordings_.size());
}

void TapeContents::choose()
{
    if (worker_->busy() || recordings_.empty())
        return;
    const std::string folder =
        QFileInfo(QString::fromStdString(recordings_.back().path)).absolutePath().toStdString();
    std::optional<std::string> path =
        dialogs_.openFileWithFilters({kOpenFilter, kAudioFilter}, folder + "/");
    if (path)
        addRecording(*path);
}

// Fills a Job with the window's choices and the recordings, then runs it on the worker. toRead
// must hold at least one recording, since its front names the status text. What the worker needs
// is copied into the Job first, so the reading does not touch the widgets or recordings_ while the
// interface goes on using them.
void TapeContents::start(std::vector<AsRead> toRead, size_t kept)
{
    auto job = std::make_shared<Job>();
    parseMethod(methodChoice->currentText().toStdString(), job->options.method);
    job->channelChosen = channelChoice->currentIndex() > 0;
    if (job->channelChosen)
        job->options.channel = audio::parseChannel(channelChoice->currentText().toStdString());
    job->options.avrlen = avrlen_;
    job->options.pictures = true;
    // The recordings listed, as they were read: the new ones are combined
    // with them afresh.
    for (size_t k = 0; k < kept && k < asRead_.size(); ++k) {
        // asRead_[k] and recordings_[k] are the same recording, as finish() adds to both together.
        // Files, headerless blocks, status and strips come from asRead_, because recordings_
        // carries the outcome of the previous combining, which must not be the input of the next.
        // outDir comes from recordings_, where saveAllFiles() sets it.
        const AsRead &a = asRead_[k];
        RecordingResult r;
        r.path = a.path;
        r.outDir = recordings_[k].outDir;
        r.files = a.files;
        r.headerless = a.headerless;
        r.status = a.status;
        if (recordings_[k].pictures) {
            r.pictures.emplace();
            r.pictures->strips = a.strips;
        }
        job->kept.push_back(std::move(r));
    }
    job->toRead = std::move(toRead);
    // job_ and the lambda below share ownership, so forget() can drop job_ in the middle of a scan
    // without freeing what the worker is using.
    job_ = job;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const size_t n = job->toRead.size();
    status->setText(QStringLiteral("Reading %1%2")
                        .arg(QString::fromStdString(fileName(job->toRead.front().path)))
                        .arg(n > 1 ? QStringLiteral(" and %1 more").arg(n - 1) : QString()));
    progress->setValue(0);
    progress->show();
    stopButton->setEnabled(true);
    rescanButton->setEnabled(false);
    addButton->setEnabled(false);
    // The walk and the robust decoder report their progress on the session
    // and end early when the worker is cancelled; each recording has its
    // share of the bar. A stop ends the recording being read, which keeps
    // the files found before, and reads none after it.
    worker_->start([job](Progress &p) {
        const size_t count = job->toRead.size();
        // The test for k == 0 has the first recording read even if a stop came before it began, so
        // a job that ends without an error has at least one result.
        for (size_t k = 0; k < count && (k == 0 || !p.cancelled()); ++k) {
            const AsRead &a = job->toRead[k];
            ScanOptions o = job->options;
            if (!job->channelChosen)
                o.channel = a.channel;
            // With three recordings the shares are 0 to 333, 333 to 666 and 666 to 1000: each
            // begins where the one before ended, and the last reaches 1000 whatever the rounding.
            ProgressShare share(&p, static_cast<int>(k * 1000 / count),
                                static_cast<int>((k + 1) * 1000 / count));
            Session session;
            session.progress = &share;
            RecordingResult r = readRecording(a.path, o, session);
            // Copied before r is moved away and before combining changes its files. The channel
            // kept is a.channel, not o.channel, so that a rescan with the choice back at "as Open
            // chose" still has the channel that came with the recording.
            AsRead as{a.path, a.channel, r.files, r.headerless, r.status, {}};
            if (r.pictures)
                as.strips = r.pictures->strips;
            job->read.push_back(std::move(r));
            job->readAsRead.push_back(std::move(as));
        }
        // Every recording's files with those of the others, as a run of the
        // tool combines its recordings.
        std::vector<RecordingResult> all = std::move(job->kept);
        for (RecordingResult &r : job->read)
            all.push_back(std::move(r));
        if (job->options.combine)
            combineAside(all, job->options);
        // read keeps its length although its elements were moved out, so this is the number of
        // kept recordings. With 2 kept and 1 read, all holds 3: indexes 0 and 1 go back to kept,
        // index 2 to read[0]. It relies on combining to leave the number and order of the
        // recordings alone.
        const size_t listed = all.size() - job->read.size();
        job->kept.clear();
        for (size_t k = 0; k < all.size(); ++k)
            if (k < listed)
                job->kept.push_back(std::move(all[k]));
            else
                job->read[k - listed] = std::move(all[k]);
    });
}

// Reads the whole list afresh: only paths and channels are carried over, and with 0 kept no
// earlier result takes part. asRead_ is empty while the first scan still runs or after it ended in
// an error; recording_ and openChannel_ then stand in for it.
void TapeContents::rescan()
{
    if (recording_.empty())
        return;
    // Copies: forget() forgets the recordings of the list.
    std::vector<AsRead> again;
    for (const AsRead &a : asRead_)
        again.push_back({a.path, a.channel, {}, {}, ExitStatus::Written, {}});
    if (again.empty())
        again.push_back({recording_, openChannel_, {}, {}, ExitStatus::Written, {}});
    const std::string recording = recording_;
    if (worker_->busy()) {
        worker_->abandon();
        QApplication::restoreOverrideCursor();
    }
    forget();
    recording_ = recording;
    start(std::move(again), 0);
}

std::optional<TapeContents::Row> TapeContents::rowAt(int row) const
{
    if (row < 0 || static_cast<size_t>(row) >= rows_.size())
        return std::nullopt;
    return rows_[static_cast<size_t>(row)];
}

// A cancelled scan still ends through finish(), which lists what was found; scan(), rescan() and
// the destructor abandon the worker instead, as they have no use for its results.
void TapeContents::stop()
{
    worker_->cancel();
}

void TapeContents::showEvent(QShowEvent *e)
{
    // Shown again, the window gives the keyboard to its list.
    QWidget::showEvent(e);
    list->setFocus();
}

void TapeContents::closeEvent(QCloseEvent *e)
{
    stop();
    QWidget::closeEvent(e);
}

// Empties the window without stopping the worker. The busy cursor of a running scan is left to
// finish(), or to the caller that abandoned the scan before calling this.
void TapeContents::forget()
{
    // A scan under way reads for a list that is gone: its end shows nothing.
    job_.reset();
    recordings_.clear();
    asRead_.clear();
    rows_.clear();
    list->setRowCount(0);
    list->setColumnHidden(9, true);
    saveAll->setEnabled(false);
    report->setEnabled(false);
    stopButton->setEnabled(false);
    // The recording the list came from is closed: there is nothing to scan
    // again until the main window asks.
    recording_.clear();
    rescanButton->setEnabled(false);
    addButton->setEnabled(false);
    progress->hide();
    status->clear();
}

// done is clamped before scaling, so 3 of 8 gives 375 and a count past the end stays at 1000. A
// total of 0 or less shows 0, which also avoids dividing by zero.
void TapeContents::showProgress(int64_t done, int64_t total)
{
    progress->setValue(
        total > 0 ? static_cast<int>(std::clamp<int64_t>(done, 0, total) * 1000 / total) : 0);
}

// Takes the worker's results into the list. Moving job_ out leaves it null until the next start().
// The cursor is popped before the test for a forgotten list, because start() pushed one for that
// scan too.
void TapeContents::finish()
{
    std::shared_ptr<Job> job = std::move(job_);
    QApplication::restoreOverrideCursor();
    progress->hide();
    stopButton->setEnabled(false);
    // The list was forgotten while the scan ended (its recording was
    // closed): what it read belongs to nothing listed.
    if (!job)
        return;
    rescanButton->setEnabled(true);
    // An error ends the scan with the list as it was (an added recording's
    // error keeps the recordings listed before).
    if (worker_->error()) {
        try {
            std::rethrow_exception(worker_->error());
        } catch (const std::exception &e) {
            status->setText(QString::fromStdString(e.what()));
        } catch (...) {
            status->setText(QStringLiteral("The scan failed"));
        }
        addButton->setEnabled(!recordings_.empty());
        return;
    }
    // The recordings listed before take their files as combined anew.
    for (size_t k = 0; k < job->kept.size() && k < recordings_.size(); ++k) {
        RecordingResult &r = recordings_[k];
        RecordingResult &c = job->kept[k];
        r.files = std::move(c.files);
        r.status = c.status;
        if (r.pictures && c.pictures)
            r.pictures->strips = std::move(c.pictures->strips);
    }
    // An added recording that could not be read is not listed; the first
    // one's failure is the list's status.
    std::string failed;
    for (size_t k = 0; k < job->read.size(); ++k) {
        RecordingResult &r = job->read[k];
        // The list is tested for being empty afresh at each result. When A and B are read into an
        // empty list, a failed A is added all the same and holds the failure, while a failed B is
        // left out and its message goes into the error shown at the end.
        if (r.status == ExitStatus::Failed && !recordings_.empty()) {
            failed += (failed.empty() ? "" : "\n") + r.message;
            continue;
        }
        recordings_.push_back(std::move(r));
        asRead_.push_back(std::move(job->readAsRead[k]));
    }
    addButton->setEnabled(!recordings_.empty() && recordings_.front().status != ExitStatus::Failed);
    fill();
    if (!failed.empty())
        showError(failed);
}

void TapeContents::fill()
{
    rows_.clear();
    list->setRowCount(0);
    if (recordings_.empty())
        return;
    const RecordingResult &first = recordings_.front();
    if (first.status == ExitStatus::Failed) {
        status->setText(QString::fromStdString(first.message));
        return;
    }
    const bool several = recordings_.size() > 1;
    list->setColumnHidden(9, !several);
    // Two files in the first recording and one in the second give the rows {0,0}, {0,1} and {1,0}.
    // rowAt() answers from this map, so the table has to stay in the same order; sorting it would
    // load the wrong files.
    for (size_t k = 0; k < recordings_.size(); ++k)
        for (size_t i = 0; i < recordings_[k].files.size(); ++i)
            rows_.push_back({k, i});
    list->setRowCount(static_cast<int>(rows_.size()));
    int good = 0, into = 0;
    bool stopped = false;
    for (const RecordingResult &r : recordings_)
        stopped = stopped || r.stopped;
    for (size_t row = 0; row < rows_.size(); ++row) {
        const RecordingResult &r = recordings_[rows_[row].recording];
        const FileResult &f = r.files[rows_[row].file];
        const bool basic = headerVariant(f.entry.variant).basic;
        // The field that states the byte count is found by the name the layout gives it for this
        // kind of header. With no such field among those read, the cell shows 0.
        int count = 0;
        for (const FieldValue &v : f.fields)
            if (std::string_view(v.name) == headerLayout(basic).count.name)
                count = v.value;
        // A reading that went into the combined file of another names it.
        QString method = methodWord(f);
        QString methodTip = QString::fromStdString(f.method);
        if (f.combinedInto()) {
            const ReadingId &id = *f.combination.into;
            // A target in the same recording needs its number alone, "into 3"; one in another
            // recording adds the name, "into 3 of b.wav".
            method = id.recording == r.path
                         ? QStringLiteral("into %1").arg(id.number)
                         : QStringLiteral("into %1 of %2")
                               .arg(id.number)
                               .arg(QString::fromStdString(fileName(id.recording)));
            methodTip = QStringLiteral("Went into the combined file %1; read alone by %2")
                            .arg(QString::fromStdString(readingText(id)))
                            .arg(QString::fromStdString(f.method));
        } else if (f.combination.combined()) {
            std::string from;
            for (const CombinedReading &c : f.combination.readings)
                from += (from.empty() ? "" : "; ") + readingText(c.id) + " (" +
                        statusText(c.status) + ", " + c.method + ")";
            methodTip = QString::fromStdString("Combined from " + from);
        }
        // One text for each entry of kHeadings, in the same order. A file that is not good has no
        // size to show, as Save all does not write it.
        const QString cells[] = {
            QString::number(f.index),
            nameText(f.entry.header.name),
            QString::fromLatin1(headerVariant(f.entry.variant).text),
            QString::fromLatin1(statusText(f.entry.status)),
            method,
            timeText(f.headerSample),
            timeText(f.blockSample),
            QString::number(count),
            f.ok() ? QString::number(f.image.size()) : QStringLiteral("-"),
            QString::fromStdString(fileName(r.path)),
        };
        for (int c = 0; c < static_cast<int>(std::size(cells)); ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            // A file that is not good stands out: its status in bold on a
            // pale red row. A reading whose bytes went into a combined file
            // is not lost: its row is grey.
            if (f.combinedInto())
                item->setBackground(QBrush(QColor(0xE4, 0xE4, 0xE4)));
            else if (!f.ok()) {
                // The test for a combined reading comes first because such a reading may itself
                // not be ok, and would turn red here.
                item->setBackground(QBrush(QColor(0xFF, 0xD8, 0xD8)));
                if (c == 3) {
                    QFont bold = item->font();
                    bold.setBold(true);
                    item->setFont(bold);
                }
            }
            if (c == 4)
                item->setToolTip(methodTip);
            if (c == 9)
                item->setToolTip(QString::fromStdString(r.path));
            list->setItem(static_cast<int>(row), c, item);
        }
        good += f.ok();
        into += f.combinedInto();
    }
    list->resizeColumnsToContents();
    const size_t n = rows_.size();
    // Five rows with three good and two combined give "5 files, 3 good, 2 combined into another";
    // with two recordings "2 recordings: " goes in front.
    QString text =
        n == 0 ? QStringLiteral("No header found")
               : QStringLiteral("%1 file%2, %3 good").arg(n).arg(n == 1 ? "" : "s").arg(good);
    if (into > 0)
        text += QStringLiteral(", %1 combined into another").arg(into);
    if (several) {
        text = QStringLiteral("%1 recordings: ").arg(recordings_.size()) + text;
        for (const RecordingResult &r : recordings_)
            if (r.files.empty())
                text += QStringLiteral("; no header found in %1")
                            .arg(QString::fromStdString(fileName(r.path)));
    }
    if (stopped)
        text += n == 0 ? QStringLiteral(" before the scan was stopped")
                       : QStringLiteral(" (stopped: the files found before the stop)");
    status->setText(text);
    // Saving needs at least one good file, while a report can also describe a list of bad ones, so
    // one row is enough for it.
    saveAll->setEnabled(good > 0);
    report->setEnabled(n > 0);
    if (n > 0) {
        // loadCurrent() works on the current row, so making the first one current gives Return a
        // file to load at once.
        list->setCurrentCell(0, 0);
        list->selectRow(0);
    }
    list->setFocus();
}

void TapeContents::loadCurrent()
{
    // currentRow() is -1 when no row is current, which rowAt() turns into nothing. The Row is a
    // copy, so it stays usable if the callback changes the list.
    const std::optional<Row> row = rowAt(list->currentRow());
    if (!row || !onLoad)
        return;
    onLoad(row->recording, row->file);
    // The list keeps the keyboard, so that Down and Return load the next
    // file.
    raise();
    activateWindow();
    list->setFocus();
}

void TapeContents::showError(const std::string &message)
{
    dialogs_.error(windowTitle().toStdString(), errorBoxText(message));
}

void TapeContents::saveAllFiles()
{
    if (recordings_.empty())
        return;
    const std::string where =
        QFileInfo(QString::fromStdString(recording_)).absolutePath().toStdString();
    std::optional<std::string> folder = dialogs_.chooseFolder("Save all", where);
    if (!folder)
        return;
    // A folder typed into the chooser that is not there yet is made.
    std::string made;
    std::error_code ec;
    // The calls that take ec do not throw, so a folder that cannot be made ends in an error box
    // before any file is written.
    if (!std::filesystem::exists(*folder, ec)) {
        if (!std::filesystem::create_directories(*folder, ec) || ec) {
            showError("The folder '" + *folder + "' could not be made: " + ec.message());
            return;
        }
        made = "Made the folder " + *folder + ".\n";
    }
    // One run over every recording listed, as the tool writes a run's files:
    // no file of it replaces another.
    RunOutputs outputs(false);
    outputs.noteExisting(*folder);
    for (RecordingResult &r : recordings_) {
        // This changes the results in the list itself, not copies: the loop further down reads
        // what writing left on each file. The status is set back first, so one left by the scan or
        // an earlier save does not carry over.
        r.outDir = *folder;
        r.status = ExitStatus::Written;
        writeGoodFiles(r, outputs);
    }
    const bool several = recordings_.size() > 1;
    int written = 0, bad = 0, into = 0;
    bool failed = false;
    std::string lines;
    // Each file meets one case, tested in this order: combined into another, not good, failed to
    // write, already there, written. A file already there gets a line but is not counted as saved;
    // one written under its own name is counted without a line.
    for (const RecordingResult &r : recordings_)
        for (const FileResult &f : r.files) {
            // File numbers may repeat across recordings, so with several listed the recording's
            // name goes first, as in "b.wav 2 GAME".
            const std::string name = (several ? fileName(r.path) + " " : std::string()) +
                                     std::to_string(f.index) + " " +
                                     nameText(f.entry.header.name).toStdString();
            if (f.combinedInto()) {
                ++into;
                lines += "\n" + name + ": in the combined file " + readingText(*f.combination.into);
                continue;
            }
            if (!f.ok()) {
                ++bad;
                lines += "\n" + name + ": not written, " + statusText(f.entry.status);
                continue;
            }
            const std::string file = std::filesystem::path(f.output).filename().string();
            // A message on a good file means that it was not written. One such file turns the
            // whole box into an error, even if others were saved.
            if (!f.message.empty()) {
                failed = true;
                lines += "\n" + name + ": not written, " + f.message;
            } else if (f.unchanged)
                lines += "\n" + name + ": " + file + " was there already with these bytes";
            else {
                ++written;
                if (f.renamed)
                    lines += "\n" + name + ": written as " + file + ", its name was taken";
            }
        }
    std::string text = made + "Saved " + std::to_string(written) + " file" +
                       (written == 1 ? "" : "s") + " in " + *folder;
    if (bad > 0)
        text += "; " + std::to_string(bad) + " not good, not written";
    if (into > 0)
        text += "; " + std::to_string(into) + " combined into another";
    text += lines;
    if (failed)
        dialogs_.error(windowTitle().toStdString(), text);
    else
        dialogs_.information(windowTitle().toStdString(), text);
}

void TapeContents::writeReport()
{
    if (recordings_.empty())
        return;
    // The name proposed for "tape.wav" is "tape.html" in the same folder.
    const std::string initial =
        std::filesystem::path(recording_).replace_extension(".html").string();
    std::optional<std::string> path = dialogs_.saveFile("Report", "HTML page|*.html", initial);
    if (!path)
        return;
    try {
        bool stopped = false;
        // All the recordings are checked before the page is built, since writing over one would
        // destroy it. The refusal is thrown so that it ends in the same error box as a failed
        // write.
        for (const RecordingResult &r : recordings_) {
            if (sameFile(*path, r.path))
                throw TargetRefused("'" + *path + "' is the recording");
            stopped = stopped || r.stopped;
        }
        report::HtmlBatch batch = report::htmlBatchOf(recordings_);
        // The page says which program made it, and that its scan was cut short.
        batch.generator = std::string("t2000 ") + T2000_VERSION + ", the Tape contents window";
        if (stopped)
            batch.interrupted = "The scan was stopped in the Tape contents window; the files "
                                "listed are those found before.";
        const std::string page = report::htmlReport(batch);
        writeTarget(*path, std::vector<uint8_t>(page.begin(), page.end()));
    } catch (const std::exception &e) {
        // Returning here keeps the browser from being opened on a page that was not written.
        showError(e.what());
        return;
    }
    dialogs_.openInBrowser(*path);
}

} // namespace t2000
