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
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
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

// The list: Return loads the current row instead of passing the key on.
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
        QTableWidget::keyPressEvent(e);
    }
};

} // namespace

const char *const TapeContents::kHeadings[] = {"#",      "Name",  "Variant", "Status", "Method",
                                               "Header", "Block", "Bytes",   "File"};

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

    saveAll = new QPushButton(QStringLiteral("Save all"), this);
    report = new QPushButton(QStringLiteral("Report"), this);
    stopButton = new QPushButton(QStringLiteral("Stop"), this);
    for (QPushButton *b : {saveAll, report, stopButton})
        b->setAutoDefault(false);
    connect(saveAll, &QPushButton::clicked, this, [this] { saveAllFiles(); });
    connect(report, &QPushButton::clicked, this, [this] { writeReport(); });
    connect(stopButton, &QPushButton::clicked, this, [this] { stop(); });
    progress = new QProgressBar(this);
    progress->setRange(0, 1000);
    status = new QLabel(this);

    auto *side = new QVBoxLayout;
    side->addWidget(saveAll);
    side->addWidget(report);
    side->addStretch(1);
    side->addWidget(stopButton);
    auto *top = new QHBoxLayout;
    top->addWidget(list, 1);
    top->addLayout(side);
    auto *all = new QVBoxLayout(this);
    all->addLayout(top, 1);
    all->addWidget(progress);
    all->addWidget(status);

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
    ScanOptions o;
    o.method = Method::Auto;
    o.channel = channel;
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
    // The walk and the robust decoder report their progress on the session
    // and end early when the worker is cancelled.
    worker_->start([result, recording, o](Progress &p) {
        Session session;
        session.progress = &p;
        *result = readRecording(recording, o, session);
    });
}

void TapeContents::stop()
{
    worker_->cancel();
}

void TapeContents::forget()
{
    scanned_.reset();
    list->setRowCount(0);
    saveAll->setEnabled(false);
    report->setEnabled(false);
    stopButton->setEnabled(false);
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
    if (worker_->cancelRequested()) {
        status->setText(QStringLiteral("Stopped"));
        return;
    }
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
            QString::fromStdString(f.method),
            timeText(f.headerSample),
            timeText(f.blockSample),
            QString::number(count),
            f.ok() ? QString::number(f.image.size()) : QStringLiteral("-"),
        };
        for (int c = 0; c < static_cast<int>(std::size(cells)); ++c)
            list->setItem(static_cast<int>(k), c, new QTableWidgetItem(cells[c]));
        good += f.ok();
    }
    list->resizeColumnsToContents();
    status->setText(QStringLiteral("%1 files, %2 good").arg(r.files.size()).arg(good));
    saveAll->setEnabled(good > 0);
    report->setEnabled(true);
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
    RecordingResult &r = *scanned_;
    r.outDir = *folder;
    r.status = ExitStatus::Written;
    ScanOptions o;
    writeGoodFiles(r, o);
    int written = 0;
    std::string problems;
    for (const FileResult &f : r.files) {
        if (!f.ok())
            continue;
        if (f.message.empty())
            ++written;
        else
            problems += "\n" + f.message;
    }
    const std::string text = "Saved " + std::to_string(written) + " file" +
                             (written == 1 ? "" : "s") + " in " + *folder + problems;
    if (problems.empty())
        dialogs_.information(windowTitle().toStdString(), text);
    else
        dialogs_.error(windowTitle().toStdString(), text);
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
        const std::string page = report::htmlReport(report::htmlBatchOf({*scanned_}));
        writeTarget(*path, std::vector<uint8_t>(page.begin(), page.end()));
    } catch (const std::exception &e) {
        showError(e.what());
        return;
    }
    dialogs_.openInBrowser(*path);
}

} // namespace t2000
