#include "app/contents.h"

#include "app/dialogs.h"
#include "app/worker.h"
#include "core/errors.h"
#include "decode/header.h"
#include "report/html.h"
#include "report/html_batch.h"
#include "report/scan_report.h"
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
    std::snprintf(text, sizeof text, "%d:%04.1f", minutes, seconds - minutes * 60.0);
    return QString::fromLatin1(text);
}

// An Atari name as the list shows it: without its padding, characters
// outside printable ASCII as dots.
QString nameText(const std::string &name)
{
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

// Where the window keeps its choices between runs.
QSettings settings()
{
    return QSettings(QStringLiteral("t2000"), QStringLiteral("t2000"));
}
constexpr const char *kMethodKey = "contents/method";
constexpr const char *kChannelKey = "contents/channel";

const char *const kMethods[] = {"auto", "literal", "robust"};
const char *const kChannels[] = {"as Open chose", "left", "right", "mix"};

int indexOf(const QString &text, const char *const *items, size_t count)
{
    for (size_t k = 0; k < count; ++k)
        if (text == QLatin1String(items[k]))
            return static_cast<int>(k);
    return 0;
}

} // namespace

const char *const TapeContents::kHeadings[] = {
    "#", "Name", "Variant", "Status", "Method", "Header", "Block", "Stated bytes", "File size"};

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
    list->setTabKeyNavigation(false);
    list->horizontalHeader()->setStretchLastSection(true);
    fileList->onReturn = [this] { loadCurrent(); };
    connect(list, &QTableWidget::doubleClicked, this,
            [this](const QModelIndex &) { loadCurrent(); });

    list->horizontalHeaderItem(7)->setToolTip(
        QStringLiteral("The count of bytes the file's header states"));
    list->horizontalHeaderItem(8)->setToolTip(
        QStringLiteral("The size of the file Save all writes, header segments included"));

    saveAll = new QPushButton(QStringLiteral("Save all"), this);
    report = new QPushButton(QStringLiteral("Report"), this);
    stopButton = new QPushButton(QStringLiteral("Stop"), this);
    rescanButton = new QPushButton(QStringLiteral("Rescan"), this);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    for (QPushButton *b : {saveAll, report, stopButton, rescanButton, closeButton})
        b->setAutoDefault(false);
    closeButton->setToolTip(QStringLiteral("Close the window (Escape, Ctrl+W)"));
    connect(saveAll, &QPushButton::clicked, this, [this] { saveAllFiles(); });
    connect(report, &QPushButton::clicked, this, [this] { writeReport(); });
    connect(stopButton, &QPushButton::clicked, this, [this] { stop(); });
    connect(rescanButton, &QPushButton::clicked, this, [this] { rescan(); });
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
        const QSettings s = settings();
        methodChoice->setCurrentIndex(
            indexOf(s.value(QLatin1String(kMethodKey)).toString(), kMethods, std::size(kMethods)));
        channelChoice->setCurrentIndex(indexOf(s.value(QLatin1String(kChannelKey)).toString(),
                                               kChannels, std::size(kChannels)));
    }
    connect(methodChoice, &QComboBox::currentIndexChanged, this, [this](int) {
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
    QWidget *order[] = {list,          saveAll,      report,     methodChoice,
                        channelChoice, rescanButton, stopButton, closeButton};
    for (size_t k = 0; k + 1 < std::size(order); ++k)
        setTabOrder(order[k], order[k + 1]);

    worker_ = new Worker(Worker::Turns::Free, this);
    worker_->onProgress = [this](int64_t done, int64_t total) { showProgress(done, total); };
    worker_->onFinished = [this] { finish(); };
    forget();
}

TapeContents::~TapeContents()
{
    if (worker_->busy()) {
        worker_->abandon();
        QApplication::restoreOverrideCursor();
    }
}

bool TapeContents::scanning() const
{
    return worker_->busy();
}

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
    ScanOptions o;
    parseMethod(methodChoice->currentText().toStdString(), o.method);
    o.channel = channel;
    if (channelChoice->currentIndex() > 0)
        o.channel = audio::parseChannel(channelChoice->currentText().toStdString());
    o.avrlen = avrlen;
    o.pictures = true;
    auto result = std::make_shared<RecordingResult>();
    result_ = result;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    status->setText(
        QStringLiteral("Reading %1").arg(QFileInfo(QString::fromStdString(recording)).fileName()));
    progress->setValue(0);
    progress->show();
    stopButton->setEnabled(true);
    rescanButton->setEnabled(false);
    // The walk and the robust decoder report their progress on the session
    // and end early when the worker is cancelled.
    worker_->start([result, recording, o](Progress &p) {
        Session session;
        session.progress = &p;
        *result = readRecording(recording, o, session);
    });
}

void TapeContents::rescan()
{
    // A copy: scan() forgets the recording of the list before it starts.
    const std::string recording = recording_;
    if (!recording.empty())
        scan(recording, openChannel_, avrlen_);
}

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

void TapeContents::forget()
{
    scanned_.reset();
    list->setRowCount(0);
    saveAll->setEnabled(false);
    report->setEnabled(false);
    stopButton->setEnabled(false);
    // The recording the list came from is closed: there is nothing to scan
    // again until the main window asks.
    recording_.clear();
    rescanButton->setEnabled(false);
    progress->hide();
    status->clear();
}

void TapeContents::showProgress(int64_t done, int64_t total)
{
    progress->setValue(
        total > 0 ? static_cast<int>(std::clamp<int64_t>(done, 0, total) * 1000 / total) : 0);
}

void TapeContents::finish()
{
    std::shared_ptr<RecordingResult> result = std::move(result_);
    QApplication::restoreOverrideCursor();
    progress->hide();
    stopButton->setEnabled(false);
    rescanButton->setEnabled(true);
    if (worker_->error()) {
        try {
            std::rethrow_exception(worker_->error());
        } catch (const std::exception &e) {
            status->setText(QString::fromStdString(e.what()));
        } catch (...) {
            status->setText(QStringLiteral("The scan failed"));
        }
        return;
    }
    scanned_ = std::make_unique<RecordingResult>(std::move(*result));
    fill();
}

void TapeContents::fill()
{
    const RecordingResult &r = *scanned_;
    if (r.status == ExitStatus::Failed) {
        status->setText(QString::fromStdString(r.message));
        return;
    }
    list->setRowCount(static_cast<int>(r.files.size()));
    int good = 0;
    for (size_t k = 0; k < r.files.size(); ++k) {
        const FileResult &f = r.files[k];
        const bool basic = headerVariant(f.entry.variant).basic;
        int count = 0;
        for (const FieldValue &v : f.fields)
            if (std::string_view(v.name) == headerLayout(basic).count.name)
                count = v.value;
        const QString cells[] = {
            QString::number(f.index),
            nameText(f.entry.header.name),
            QString::fromLatin1(headerVariant(f.entry.variant).text),
            QString::fromLatin1(statusText(f.entry.status)),
            methodWord(f),
            timeText(f.headerSample),
            timeText(f.blockSample),
            QString::number(count),
            f.ok() ? QString::number(f.image.size()) : QStringLiteral("-"),
        };
        for (int c = 0; c < static_cast<int>(std::size(cells)); ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            // A file that is not good stands out: its status in bold on a
            // pale red row.
            if (!f.ok()) {
                item->setBackground(QBrush(QColor(0xFF, 0xD8, 0xD8)));
                if (c == 3) {
                    QFont bold = item->font();
                    bold.setBold(true);
                    item->setFont(bold);
                }
            }
            if (c == 4)
                item->setToolTip(QString::fromStdString(f.method));
            list->setItem(static_cast<int>(k), c, item);
        }
        good += f.ok();
    }
    list->resizeColumnsToContents();
    const size_t n = r.files.size();
    QString text =
        n == 0 ? QStringLiteral("No header found")
               : QStringLiteral("%1 file%2, %3 good").arg(n).arg(n == 1 ? "" : "s").arg(good);
    if (r.stopped)
        text += n == 0 ? QStringLiteral(" before the scan was stopped")
                       : QStringLiteral(" (stopped: the files found before the stop)");
    status->setText(text);
    saveAll->setEnabled(good > 0);
    report->setEnabled(n > 0);
    if (!r.files.empty()) {
        list->setCurrentCell(0, 0);
        list->selectRow(0);
    }
    list->setFocus();
}

void TapeContents::loadCurrent()
{
    if (!scanned_ || list->currentRow() < 0 || !onLoad)
        return;
    onLoad(static_cast<size_t>(list->currentRow()));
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
    if (!scanned_)
        return;
    const std::string where =
        QFileInfo(QString::fromStdString(recording_)).absolutePath().toStdString();
    std::optional<std::string> folder = dialogs_.chooseFolder("Save all", where);
    if (!folder)
        return;
    // A folder typed into the chooser that is not there yet is made.
    std::string made;
    std::error_code ec;
    if (!std::filesystem::exists(*folder, ec)) {
        if (!std::filesystem::create_directories(*folder, ec) || ec) {
            showError("The folder '" + *folder + "' could not be made: " + ec.message());
            return;
        }
        made = "Made the folder " + *folder + ".\n";
    }
    RecordingResult &r = *scanned_;
    r.outDir = *folder;
    r.status = ExitStatus::Written;
    ScanOptions o;
    writeGoodFiles(r, o);
    int written = 0, bad = 0;
    bool failed = false;
    std::string lines;
    for (const FileResult &f : r.files) {
        const std::string name =
            std::to_string(f.index) + " " + nameText(f.entry.header.name).toStdString();
        if (!f.ok()) {
            ++bad;
            lines += "\n" + name + ": not written, " + statusText(f.entry.status);
            continue;
        }
        const std::string file = std::filesystem::path(f.output).filename().string();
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
    text += lines;
    if (failed)
        dialogs_.error(windowTitle().toStdString(), text);
    else
        dialogs_.information(windowTitle().toStdString(), text);
}

void TapeContents::writeReport()
{
    if (!scanned_)
        return;
    const std::string initial =
        std::filesystem::path(recording_).replace_extension(".html").string();
    std::optional<std::string> path = dialogs_.saveFile("Report", "HTML page|*.html", initial);
    if (!path)
        return;
    try {
        if (sameFile(*path, recording_))
            throw TargetRefused("'" + *path + "' is the recording");
        report::HtmlBatch batch = report::htmlBatchOf({*scanned_});
        // The page says which program made it, and that its scan was cut short.
        batch.generator = std::string("t2000 ") + T2000_VERSION + ", the Tape contents window";
        if (scanned_->stopped)
            batch.interrupted = "The scan was stopped in the Tape contents window; the files "
                                "listed are those found before.";
        const std::string page = report::htmlReport(batch);
        writeTarget(*path, std::vector<uint8_t>(page.begin(), page.end()));
    } catch (const std::exception &e) {
        showError(e.what());
        return;
    }
    dialogs_.openInBrowser(*path);
}

} // namespace t2000
