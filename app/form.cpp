#include "app/form.h"

#include "app/contents.h"
#include "app/worker.h"

#include "core/errors.h"

#include "decode/block.h"
#include "decode/header.h"
#include "output/writers.h"
#include "session/readings.h"
#include "session/robust_recovery.h"
#include "signal/pulses.h"
#include "signal/window.h"
#include "views/atari_name.h"
#include "views/symbol_grid.h"

#include <algorithm>
#include <cstring>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

namespace t2000 {

const char *const kAppTitle = "T2000 tape decoder";
const char *const kOpenFilter = "atari kvorn waves (44kHz 8bit mono)|*.wav";
const char *const kNoRecordingOpen = "Open a recording first: the tape contents are read from it";
const char *const kNothingToWrite =
    "Nothing to write: no recording is open and no block was read, so no file was written";
const char *const kStillOpening = "The recording is still being read: wait until Open has finished";
const char *const kCloseFirst = "A recording is open: close it first, then open the next one";
const char *const kSettingsOrganization = "t2000";
const char *const kSettingsApplication = "t2000";

std::string aboutText()
{
    return std::string(kAppTitle) + " " + T2000_VERSION +
           "\n\nRecovers the programs saved on Atari 8-bit cassette tapes in the T2000 turbo "
           "format from sound recordings of the tapes, and writes them as .xex or .tba "
           "files.\n\nReleased under the MIT licence.";
}
const char *const kAudioFilter =
    "other audio recordings, converted on opening|*.wav *.flac *.ogg *.opus *.mp3 *.aif *.aiff";

namespace {

// Stores a file the robust decoder recovered in the window's fields as its
// block decoding would leave them: the header, its layout and the block, so
// that "to XEX"/"to TBA" write that file.
void storeRecovered(DecodeFields &st, const robust::RecoveredFile &f)
{
    storeHeader(st, f.variant, Header{f.hdr, headerVariant(f.variant).basic});
    const size_t n = std::min(f.block.size(), static_cast<size_t>(kBlockRoom));
    if (n > 0)
        std::memcpy(st.blockdata(), f.block.data(), n);
}

// The combined block of a file in its first reading's symbols, where that
// reading's block lies, so that the block check on them agrees with it.
void putCombinedBlock(const FileResult &f, std::string &bits)
{
    if (f.entry.blockAddress < 0 || f.blockBytes.empty())
        return;
    const size_t first = static_cast<size_t>(f.entry.blockAddress) + kBlockSync.size();
    if (first + 8 * f.blockBytes.size() > bits.size())
        return;
    for (size_t i = 0; i < f.blockBytes.size(); ++i)
        for (size_t b = 0; b < 8; ++b)
            bits[first + 8 * i + b] = (f.blockBytes[i] >> (7 - b)) & 1 ? '1' : '0';
}

// Stores a combined file in the window's fields: its header and its block
// (the check byte left out), so that "to XEX"/"to TBA" write that file.
void storeCombined(DecodeFields &st, const FileResult &f)
{
    if (const std::optional<Header> h = headerOf(f))
        storeHeader(st, f.entry.variant, *h);
    const size_t n = std::min(f.blockBytes.empty() ? 0 : f.blockBytes.size() - 1,
                              static_cast<size_t>(kBlockRoom));
    if (n > 0)
        std::memcpy(st.blockdata(), f.blockBytes.data(), n);
}

QPushButton *button(QWidget *parent, const char *caption, int x, int y, int w, int h)
{
    auto *b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setGeometry(x, y, w, h);
    return b;
}

QFont memoFont()
{
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(13);
    return f;
}

// The make button's walk on its worker: the window's place is the track
// bar's, so that every move of the walk is a move of the track bar (whose
// change handler re-reads, marks and draws the window) and a track bar moved
// by the user is where the walk goes on from. Each step starts at the
// worker's gate, where the window handles its events, and the walk ends after
// its step at a stop request or when the worker is cancelled. While the walk
// runs, the track bar's thumb follows its position when the window shows it,
// not at every step.
class FormWalkHost final : public WalkHost {
public:
    FormWalkHost(TForm1 &form, Progress &worker)
        : form_(form), track_(form.Track1->model()), positions_(form.positions), bits_(form.bits),
          worker_(worker)
    {
        form_.Track1->setDeferredView(true);
    }
    ~FormWalkHost() override { form_.Track1->setDeferredView(false); }
    int64_t windowStart() const override { return timing::sampleOfTrack(track_.position()); }
    int64_t lastWindow() const override { return timing::sampleOfTrack(track_.max()); }
    void moveWindow(int64_t sample) override
    {
        track_.setPosition(static_cast<int>(timing::trackOfSample(sample)));
    }
    void progress(int64_t done, int64_t total) override { worker_.progress(done, total); }
    void started() override { form_.stopreq = 0; }
    bool cancelled() const override { return form_.stopreq != 0 || worker_.cancelled(); }
    void stepped(const Step &step) override
    {
        // The symbol about to be appended was classified in this window.
        positions_.set(static_cast<int64_t>(bits_.size()), track_.position());
        if (form_.cb_kresli->isChecked())
            labelShortRuns(form_.wave(), step);
    }

private:
    TForm1 &form_;
    RangeControl &track_;
    Positions &positions_;
    const std::string &bits_;
    Progress &worker_;
};

// Marks a view as changed when the scope ends, also by an error.
class Touch {
public:
    explicit Touch(CanvasView *v) : v_(v) {}
    ~Touch() { v_->changed(); }

private:
    CanvasView *v_;
};

} // namespace

TForm1::TForm1(Dialogs &dialogs, QWidget *parent)
    : QWidget(parent), bits(session_.state().bits), wav(session_.state().wav),
      input(session_.state().input), avrlen(session_.state().avrlen),
      winlen(session_.state().winlen), marks(session_.state().marks), hdr(session_.decoded().hdr),
      isbasic(session_.decoded().isbasic), namelen(session_.decoded().namelen),
      hdrlen(session_.decoded().hdrlen), blocksync(session_.decoded().blocksync),
      badstart(session_.decoded().badstart), blockbuf(session_.decoded().blockbuf),
      dialogs_(dialogs)
{
    buildControls();
    FormCreate();
}

void TForm1::buildControls()
{
    updateCaption();
    QFont ui(QStringLiteral("MS Sans Serif"));
    ui.setPointSize(8);
    setFont(ui);
    // Outer size 600 x 574 with the frame of an ordinary sizeable window.
    move(251, 117);
    resize(592, 540);
    // The controls keep their places: a smaller window would cut them off.
    setMinimumSize(592, 540);
    buildButtons();
    buildViews();
    buildLists();
    orderTabs();
    connectHandlers();
}

void TForm1::buildButtons()
{
    Button1 = button(this, "Open", 16, 8, 73, 25);
    Button7 = button(this, "close", 16, 32, 73, 25);
    Button7->setEnabled(false);
    Button2 = button(this, "average", 88, 8, 73, 25);
    ud_avr = new UpDown(this, 0, 100, kDefaultAvrlen);
    ud_avr->setGeometry(144, 40, 41, 17);
    ud_avr->left()->setGeometry(0, 0, 20, 17);
    ud_avr->right()->setGeometry(20, 0, 21, 17);
    l_avr = new QLabel(QString::number(kDefaultAvrlen), this);
    l_avr->move(192, 40);
    l_avr->adjustSize();
    Button3 = button(this, "make", 168, 8, 65, 25);
    Button6 = button(this, "stop", 240, 8, 57, 25);
    cb_kresli = new CheckBox(QStringLiteral("draw"), this);
    cb_kresli->setGeometry(304, 16, 57, 17);
    cb_kresli->setChecked(true);
    Button4 = button(this, "Find header", 368, 8, 73, 25);
    cb_header = new QComboBox(this);
    cb_header->setGeometry(344, 32, 145, 21);
    for (int item = 0; item < 4; ++item)
        cb_header->addItem(QString::fromLatin1(headerVariant(item).text));
    cb_header->setCurrentIndex(0);
    Button5 = button(this, "to XEX", 504, 8, 75, 25);
    b_TBA = button(this, "to TBA", 504, 32, 75, 25);
    b_TBA->setEnabled(false);
}

void TForm1::buildViews()
{
    Track1 = new TrackBar(this);
    Track1->setGeometry(16, 64, 561, 17);
    Track1->setSingleStep(5);
    Track1->setPageStep(2);
    Track1->setTickPosition(QSlider::TicksBelow);
    Track1->setTickInterval(25);

    Bevel_im1 = new QFrame(this);
    Bevel_im1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Bevel_im1->setLineWidth(1);
    Bevel_im1->setGeometry(15, 87, 563, 131);
    Image1 = new CanvasView(this, 561, 129);
    Image1->move(16, 88);
    wave_ = std::make_unique<WavePicture>(Image1->canvas());
    Bevel_bits = new QFrame(this);
    Bevel_bits->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Bevel_bits->setLineWidth(1);
    Bevel_bits->setGeometry(15, 223, 547, 107);
    I_bits = new CanvasView(this, 545, 105);
    I_bits->move(16, 224);
    sb_bits = new ScrollBar(this);
    sb_bits->setGeometry(562, 224, 17, 105);
    sb_bits->setSingleStep(1);
    sb_bits->setPageStep(4);
    sb_bits->setFocusPolicy(Qt::StrongFocus);
    i_name = new CanvasView(this, 449, 33);
    i_name->move(16, 336);
    b_delbit = button(this, "delete bit", 472, 336, 75, 25);
    b_delbit->setEnabled(false);
}

void TForm1::buildLists()
{
    Memo2 = new QPlainTextEdit(this);
    Memo2->setGeometry(16, 376, 185, 153);
    Memo2->setFont(memoFont());
    Memo2->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->setTabChangesFocus(true);

    sg1 = new StringGrid(this, 3, kBlockListRows + 1);
    sg1->setGeometry(208, 376, 257, 153);
    sg1->setFont(memoFont());
    sg1->setColumnWidth(0, 70);
    sg1->setColumnWidth(1, 82);
    sg1->setColumnWidth(2, 79);
    sg1->horizontalHeader()->setFixedHeight(24);
    sg1->horizontalHeader()->setFont(memoFont());
    for (int r = 0; r < sg1->rowCount(); ++r)
        sg1->setRowHeight(r, 24);

    // In the tab order after the layout's own controls; Ctrl+T reaches it
    // from anywhere, as its tooltip says.
    b_contents = button(this, "Tape contents", 472, 376, 107, 25);
    b_contents->setFocusPolicy(Qt::TabFocus);
    b_contents->setToolTip(QStringLiteral("The files on the whole tape (Ctrl+T)"));

    b_recent = new QToolButton(this);
    b_recent->setText(QStringLiteral("Recent"));
    b_recent->setToolTip(QStringLiteral("Open a recording opened before"));
    b_recent->setGeometry(472, 408, 107, 25);
    b_recent->setPopupMode(QToolButton::InstantPopup);
    b_recent->setFocusPolicy(Qt::StrongFocus);
    recentMenu = new QMenu(b_recent);
    b_recent->setMenu(recentMenu);
    b_about = button(this, "About", 472, 504, 107, 25);
    dropTarget = new DropTarget(this);
}

void TForm1::orderTabs()
{
    // Tab order, by the numbers of the layout.
    // The controls beyond the layout follow it.
    QWidget *order[] = {Button1,  Button2,   Track1,  Button3,    cb_kresli, Button4,
                        Memo2,    sg1,       Button5, Button6,    sb_bits,   Button7,
                        b_delbit, cb_header, b_TBA,   b_contents, b_recent,  b_about};
    for (size_t k = 0; k + 1 < std::size(order); ++k)
        setTabOrder(order[k], order[k + 1]);
}

void TForm1::connectHandlers()
{
    // Events to handlers.
    auto onClick = [this](QPushButton *b, void (TForm1::*handler)()) {
        connect(b, &QPushButton::clicked, this,
                [this, handler] { guard([this, handler] { (this->*handler)(); }); });
    };
    onClick(Button1, &TForm1::Button1Click);
    onClick(Button7, &TForm1::Button7Click);
    onClick(Button2, &TForm1::Button2Click);
    onClick(Button3, &TForm1::Button3Click);
    onClick(Button6, &TForm1::Button6Click);
    onClick(Button4, &TForm1::Button4Click);
    onClick(Button5, &TForm1::Button5Click);
    onClick(b_TBA, &TForm1::b_TBAClick);
    onClick(b_delbit, &TForm1::b_delbitClick);
    connect(cb_header, &QComboBox::activated, this, [this](int item) {
        userVariant_ = item;
        guard([this] { cb_headerChange(); });
    });
    ud_avr->onClick = [this] { guard([this] { ud_avrClick(); }); };
    Track1->model().onChange = [this] { Track1Change(); };
    // While Open reads a recording there is no window to move to.
    Track1->onUserScroll = [this](int v) {
        if (!opening_)
            guard([this, v] { Track1->model().userMove(v); });
    };
    sb_bits->model().onChange = [this] { sb_bitsChange(); };
    contentsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
    connect(contentsKey, &QShortcut::activated, this,
            [this] { guard([this] { openContents(); }); });
    connect(b_contents, &QPushButton::clicked, this, [this] { guard([this] { openContents(); }); });
    connect(recentMenu, &QMenu::aboutToShow, this, [this] { fillRecentMenu(); });
    connect(b_about, &QPushButton::clicked, this, [this] { showAbout(); });
    dropTarget->onDrop = [this](const std::string &path) {
        // Handled once the drop is over, so that the drag's source is let go.
        QTimer::singleShot(0, this, [this, path] { openNamed(path); });
    };
    sb_bits->onUserScroll = [this](int v) {
        guard([this, v] { sb_bits->model().setPosition(v); });
    };
    sg1->onSelectCell = [this](int col, int row) {
        return guard([this, col, row] { sg1SelectCell(col, row); });
    };
    I_bits->onMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
        guard([=, this] { I_bitsMouseDown(b, m, x, y); });
    };
}

void TForm1::updateCaption()
{
    QString title = QStringLiteral("%1 %2").arg(QString::fromLatin1(kAppTitle),
                                                QCoreApplication::applicationVersion());
    const std::string converted = audio::caption(input.info);
    if (!converted.empty())
        title += QString::fromUtf8(" \u2014 ") + QString::fromStdString(converted);
    setWindowTitle(title);
}

void TForm1::showError(const std::string &message)
{
    dialogs_.error(kAppTitle, errorBoxText(message));
}

bool TForm1::drawing() const
{
    return cb_kresli->isChecked();
}

int TForm1::gridCellsPerRow() const
{
    // Before the grid is first drawn, its size tells how many cells a row has.
    return cellsperrow != 0 ? cellsperrow : I_bits->canvas().width() / 7;
}

void TForm1::FormCreate()
{
    DoAtascii();
    avrlen = kDefaultAvrlen;
    sg1->setCell(0, 0, QStringLiteral("Address"));
    sg1->setCell(1, 0, QStringLiteral("Crc"));
    sg1->setCell(2, 0, QStringLiteral("Calc"));
    winlen = Image1->canvas().width();
    Canvas &c = I_bits->canvas();
    c.brush = palette().color(QPalette::Window).rgb() & 0xFFFFFF;
    c.fillRect(0, 0, c.width(), c.height());
    I_bits->changed();
}

void TForm1::cb_headerChange()
{
    b_TBA->setEnabled(cb_header->currentIndex() == 3);
    Button5->setEnabled(!b_TBA->isEnabled());
}

// ---- recording and waveform window

void TForm1::Button1Click()
{
    // A second press while the first one's recording is read.
    if (opening_) {
        dialogs_.information(kAppTitle, kStillOpening);
        return;
    }
    // The first dialog of a run starts in the folder opened last before.
    const std::string folder = lastFolder();
    const std::string initial =
        !openFileName.empty() || folder.empty() ? openFileName : folder + "/";
    std::optional<std::string> path =
        dialogs_.openFileWithFilters({kOpenFilter, kAudioFilter}, initial);
    if (!path)
        return;
    openChosen(*path);
}

void TForm1::openChosen(const std::string &path)
{
    // The recording before, and all that was read from it, is done with
    // before the working directory moves: nothing of it is written beside the
    // new one, also while the new one is still being read.
    if (session_.isOpen()) {
        session_.close();
        Button7->setEnabled(false);
    }
    startClean();
    openFileName = path;
    // The working directory follows the chosen file, so that the output files
    // land beside the recording.
    QDir::setCurrent(QFileInfo(QString::fromStdString(path)).absolutePath());
    // The import (for a converted recording, the decoding and resampling)
    // runs on a worker while the window goes on; Open stays where it is.
    audio::Imported imported;
    try {
        opening_ = true;
        struct Reset {
            bool &flag;
            ~Reset()
            {
                flag = false;
                QApplication::restoreOverrideCursor();
            }
        } reset{opening_};
        QApplication::setOverrideCursor(Qt::BusyCursor);
        Worker worker;
        worker.run([&imported, &path](Progress &progress) {
            imported = audio::importRecording(path, {}, 0, &progress);
        });
    } catch (...) {
        session_.abandonOpen();
        throw;
    }
    const WindowRange range = session_.openImported(path, std::move(imported), [this] {
        Button1->setEnabled(false);
        updateCaption();
        // The symbols, the header and the block of the recording before
        // belong to it alone.
        startClean();
    });
    // The track reaches every window; it ignores a last window before the
    // first and clamps its position, re-reading the window when that moves it.
    Track1->model().setMin(0);
    Track1->model().setMax(static_cast<int>(timing::trackOfSample(range.last)));
    Show();
    Button7->setEnabled(true);
    rememberRecording(path);
    if (range.beyond > 0)
        dialogs_.information(kAppTitle, kBeyondTrackNotice);
}

void TForm1::openNamed(const std::string &path)
{
    if (opening_) {
        dialogs_.information(kAppTitle, kStillOpening);
        return;
    }
    if (session_.isOpen()) {
        dialogs_.information(kAppTitle, kCloseFirst);
        return;
    }
    guard([this, &path] { openChosen(path); });
}

std::vector<std::string> TForm1::recentRecordings() const
{
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    std::vector<std::string> out;
    for (const QString &p : settings.value(QStringLiteral("recent")).toStringList())
        out.push_back(QFile::encodeName(p).toStdString());
    return out;
}

std::string TForm1::lastFolder() const
{
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    return QFile::encodeName(settings.value(QStringLiteral("lastFolder")).toString()).toStdString();
}

void TForm1::rememberRecording(const std::string &path)
{
    const QString full = QFileInfo(QFile::decodeName(path.c_str())).absoluteFilePath();
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    QStringList recent = settings.value(QStringLiteral("recent")).toStringList();
    recent.removeAll(full);
    recent.prepend(full);
    while (recent.size() > kRecentCount)
        recent.removeLast();
    settings.setValue(QStringLiteral("recent"), recent);
    settings.setValue(QStringLiteral("lastFolder"), QFileInfo(full).absolutePath());
}

void TForm1::fillRecentMenu()
{
    recentMenu->clear();
    const std::vector<std::string> recent = recentRecordings();
    int n = 0;
    for (const std::string &path : recent) {
        const QString name = QFile::decodeName(path.c_str());
        QAction *a = recentMenu->addAction(
            QStringLiteral("&%1 %2").arg(++n).arg(QFileInfo(name).fileName().replace('&', "&&")));
        a->setToolTip(name);
        a->setStatusTip(name);
        connect(a, &QAction::triggered, this, [this, path] { openNamed(path); });
    }
    if (recent.empty())
        recentMenu->addAction(QStringLiteral("No recording opened yet"))->setEnabled(false);
    recentMenu->addSeparator();
    QAction *clear = recentMenu->addAction(QStringLiteral("Clear the list"));
    clear->setEnabled(!recent.empty());
    connect(clear, &QAction::triggered, this, [] {
        QSettings settings(kSettingsOrganization, kSettingsApplication);
        settings.remove(QStringLiteral("recent"));
    });
}

void TForm1::showAbout()
{
    dialogs_.about(std::string("About ") + kAppTitle, aboutText());
}

void TForm1::startClean()
{
    bits.clear();
    session_.state().windows.clear();
    positions = Positions();
    if (contents) {
        contents->stop();
        contents->forget();
    }
    pendingLoad_.reset();
    clearDecoded();
    clearDelbit();
    if (cb_header->currentIndex() != userVariant_) {
        cb_header->setCurrentIndex(userVariant_);
        cb_headerChange();
    }
    sg1->clearSelection();
    sg1->setCurrentCell(0, 0);
    sg1->scrollToTop();
    // The grid from its first row: setting the maximum to 0 clamps the
    // position there (and redraws the grid when that moves it).
    sb_bits->model().setMax(0);
    if (cellsperrow != 0)
        sb_bitsChange();
}

bool TForm1::hasDecoded() const
{
    return namelen != 0;
}

void TForm1::clearDecoded()
{
    session_.forgetDecoded();
    selstart = 0;
    sellen = 0;
    Memo2->clear();
    for (int r = 1; r < sg1->rowCount(); ++r)
        for (int c = 0; c < 3; ++c)
            sg1->setCell(c, r, QString());
    if (i_name->canvas().hasBitmap()) {
        Touch t(i_name);
        Canvas &c = i_name->canvas();
        c.brush = colour::white;
        c.fillRect(0, 0, c.width(), c.height());
    }
}

void TForm1::clearDelbit()
{
    b_delbit->setEnabled(false);
    delbitTag = 0;
}

void TForm1::Button7Click()
{
    if (contents) {
        contents->stop();
        contents->forget();
    }
    session_.close();
    Button1->setEnabled(true);
    Button7->setEnabled(false);
}

void TForm1::Show()
{
    Touch t(Image1);
    try {
        session_.readWindow();
    } catch (...) {
        // The background is filled before the read.
        if (drawing())
            wave().window(nullptr, winlen);
        throw;
    }
    if (drawing())
        wave().window(samples(), winlen);
}

void TForm1::Track1Change()
{
    Touch t(Image1);
    // With a recording open the seek cannot fail: an error is the read's.
    const bool open = wav.isOpen();
    try {
        session_.showWindow(timing::sampleOfTrack(Track1->model().position()));
    } catch (...) {
        if (open && drawing())
            wave().window(nullptr, winlen);
        throw;
    }
    if (drawing()) {
        wave().window(samples(), winlen);
        wave().marks(samples(), winlen, avrlen);
    }
    recognize(marks, wave(), drawing());
}

// ---- level marking and pulses

void TForm1::Button2Click()
{
    Touch t(Image1);
    session_.average();
    if (drawing())
        wave().marks(samples(), winlen, avrlen);
}

void TForm1::ud_avrClick()
{
    l_avr->setText(QString::number(ud_avr->position()));
    l_avr->adjustSize();
    avrlen = ud_avr->position();
}

void TForm1::Recognize()
{
    Touch t(Image1);
    recognize(marks, wave(), drawing());
}

void TForm1::Button3Click()
{
    // A walk is under way: a nested one would interleave two symbol strings.
    if (making_)
        return;
    if (opening_) {
        dialogs_.information(kAppTitle, kStillOpening);
        return;
    }
    walkRecording();
    // A tape-contents file asked for while the walk ran, which stopped it.
    if (pendingLoad_) {
        const auto [recording, index] = *pendingLoad_;
        pendingLoad_.reset();
        loadScanFile(recording, index);
    }
}

void TForm1::walkRecording()
{
    making_ = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{making_};
    clearDelbit();
    // The walk runs on a worker; the window handles its events meanwhile,
    // each between two of the walk's steps (a stepped worker), so stop, draw,
    // the track bar and every other control act as they would at the start
    // of a step. The walk's progress brings the thumb and the waveform up to
    // date. When the window closes meanwhile, the worker is cancelled: the
    // walk ends after its step, as stop ends it.
    Worker worker(Worker::Turns::Stepped);
    FormWalkHost host(*this, worker.progress());
    {
        Touch t(Image1);
        worker.onProgress = [this](int64_t, int64_t) {
            Track1->syncView();
            Image1->catchUp();
        };
        worker.run([this, &host](Progress &) { session_.walk(host, WalkEnd::FirstGap); });
        Image1->catchUp();
    }
    // The grid is drawn from the scroll position, as every other draw is, so
    // that clicks match the cells.
    sb_bitsChange();
    sb_bits->model().setMax(static_cast<int>(bits.size() / static_cast<size_t>(cellsperrow)));
    stopreq = 0;
}

void TForm1::Button6Click()
{
    stopreq = 1;
}

// ---- symbol grid

void TForm1::ShowBits(int start)
{
    Touch t(I_bits);
    cellsperrow = showBits(bits, {selstart, sellen}, I_bits->canvas(), start);
}

void TForm1::sb_bitsChange()
{
    ShowBits(sb_bits->model().position() * cellsperrow);
}

void TForm1::I_bitsMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)
{
    int idx = gridClickIndex(x, y, sb_bits->model().position(), cellsperrow);
    Track1->model().setPosition(positions.get(idx));
    b_delbit->setEnabled(isDeletable(bits, idx));
    delbitTag = idx;
}

void TForm1::b_delbitClick()
{
    session_.deleteSymbol(delbitTag);
    positions.remove(delbitTag);
    sb_bitsChange();
}

// ---- header, block list and block check

void TForm1::DoAtascii()
{
    doAtascii(atascii);
}

void TForm1::AtariName(const std::string &name)
{
    Touch t(i_name);
    atariName(i_name->canvas(), name, atascii,
              findFont(QCoreApplication::applicationFilePath().toStdString()));
}

void TForm1::Button4Click()
{
    if (opening_) {
        dialogs_.information(kAppTitle, kStillOpening);
        return;
    }
    std::optional<HeaderFound> found = session_.findHeader(cb_header->currentIndex());
    if (!found) {
        clearDecoded();
        if (cellsperrow != 0)
            sb_bitsChange();
        dialogs_.information(kAppTitle, kHeaderNotFound);
        return;
    }
    showHeader(*found);
}

void TForm1::showHeader(const HeaderFound &found)
{
    selstart = found.highlight.start;
    sellen = found.highlight.length;
    sb_bits->model().setPosition(found.hdrpos / gridCellsPerRow());
    sb_bitsChange();
    Memo2->clear();
    AtariName(found.name);
    for (const std::string &line : headerMemoLines(session_.decoded(), found.calc))
        Memo2->appendPlainText(QString::fromStdString(line));

    std::vector<int> candidates = session_.blockCandidates(found.hdrpos);
    for (int c = 0; c < 3; ++c)
        sg1->setCell(c, 1, QStringLiteral("---"));
    for (size_t k = 0; k < candidates.size() && k < kBlockListRows; ++k)
        sg1->setCell(0, static_cast<int>(k) + 1, QString::number(candidates[k]));
}

// ---- the tape's contents

void TForm1::openContents()
{
    if (!session_.isOpen()) {
        dialogs_.information(kAppTitle, kNoRecordingOpen);
        return;
    }
    if (!contents) {
        contents = new TapeContents(dialogs_, this);
        contents->onLoad = [this](size_t recording, size_t index) {
            guard([this, recording, index] { loadScanFile(recording, index); });
        };
    }
    contents->show();
    contents->raise();
    contents->activateWindow();
    if (contents->recording() == openFileName && (contents->scanning() || contents->scanned()))
        return;
    // The channel the import chose; a mono file or raw bytes have one only.
    audio::ChannelChoice channel;
    if (input.info.channels > 1) {
        channel.kind =
            input.info.channel == 0 ? audio::ChannelChoice::Mix : audio::ChannelChoice::Number;
        channel.number = input.info.channel;
    }
    contents->scan(openFileName, channel, avrlen);
}

void TForm1::loadScanFile(size_t recording, size_t index)
{
    if (!contents || !contents->scanned() || contents->recording() != openFileName ||
        !session_.isOpen() || recording >= contents->recordings().size() ||
        index >= contents->recordings()[recording].files.size())
        return;
    // make's walk would go on appending to the symbols loaded: it is stopped
    // first, and the file loaded once it has ended.
    if (making_) {
        stopreq = 1;
        pendingLoad_ = {recording, index};
        return;
    }
    const RecordingResult &scan = contents->recordings()[recording];
    const FileResult &f = scan.files[index];
    // The recording open is the first one listed; the pulses of a file of
    // another are not in it.
    const bool here = recording == 0;
    const bool combined = f.combination.combined();
    clearDecoded();
    clearDelbit();
    // The symbols of the decoder that read the file, each with the track
    // position of its window, so that a click on the grid brings it back.
    std::vector<int32_t> windows;
    symbolsOf(scan, index, bits, windows);
    if (combined)
        putCombinedBlock(f, bits);
    positions = Positions();
    if (here)
        for (size_t k = 0; k < windows.size(); ++k)
            positions.set(static_cast<int64_t>(k),
                          static_cast<int32_t>(timing::trackOfSample(windows[k])));
    else
        windows.clear();
    session_.state().windows.assign(windows);
    const int item = f.entry.variant;
    cb_header->setCurrentIndex(item);
    cb_headerChange();
    blocksync = std::string(kBlockSync);
    HeaderFound found = session_.readHeaderAt(item, f.entry.at());
    if (f.recovered) {
        // The robust decoder's header, as it read it (its streams may have
        // voted).
        storeRecovered(session_.decoded(), *f.recovered);
        found.name = f.recovered->name;
        found.calc = f.recovered->headerCalc;
    }
    sb_bits->model().setMax(static_cast<int>(bits.size() / static_cast<size_t>(gridCellsPerRow())));
    if (here)
        Track1->model().setPosition(positions.get(f.entry.at().index()));
    showHeader(found);

    const int address = f.entry.blockAddress;
    if (address >= 0 && f.entry.status != EntryStatus::BadHeader) {
        const std::vector<int> candidates = session_.blockCandidates(found.hdrpos);
        const auto at = std::find(candidates.begin(), candidates.end(), address);
        const int row = static_cast<int>(at - candidates.begin()) + 1;
        if (at != candidates.end() && row <= kBlockListRows) {
            sg1->setCurrentCell(row - 1, 0);
            sg1SelectCell(0, row);
        } else {
            selectdata(address);
            session_.crcTest(address);
        }
        // A block the robust decoder took from several streams is its own.
        if (f.recovered)
            storeRecovered(session_.decoded(), *f.recovered);
    }
    // A combined file is its header and the block the readings gave
    // together, whatever the symbols of its first reading hold.
    if (combined)
        storeCombined(session_.decoded(), f);
    activateWindow();
    raise();
}

void TForm1::sg1SelectCell(int, int row)
{
    int address = strToInt(sg1->cell(0, row).toStdString());
    selectdata(address);
    crctest(address, row);
}

void TForm1::selectdata(int address)
{
    const BlockSelection selected = session_.selectData(address);
    selstart = selected.highlight.start;
    sellen = selected.highlight.length;
    const bool whole = selected.whole;
    // A block that runs past the symbols decodes to nothing: the block of an
    // earlier selection is not left for the writers.
    if (!whole)
        std::fill(blockbuf.begin(), blockbuf.end(), uint8_t{0});
    sb_bits->model().setPosition(selstart / gridCellsPerRow());
    if (!whole)
        dialogs_.information(kAppTitle, kIncorrectStart);
}

void TForm1::crctest(int address, int row)
{
    std::optional<BlockCheck> check = session_.crcTest(address);
    if (!check)
        return;
    sg1->setCell(2, row, QString::fromStdString(checkByteCell(check->calc)));
    sg1->setCell(1, row, QString::fromStdString(checkByteCell(check->stored)));
}

// ---- output files

void TForm1::Button5Click()
{
    if (!session_.isOpen() && !hasDecoded()) {
        dialogs_.information(kAppTitle, kNothingToWrite);
        return;
    }
    writeXex(session_.decoded(), "out.xex");
    dialogs_.beep();
}

void TForm1::b_TBAClick()
{
    if (!session_.isOpen() && !hasDecoded()) {
        dialogs_.information(kAppTitle, kNothingToWrite);
        return;
    }
    writeTba(session_.decoded(), "out.tba");
    dialogs_.beep();
}

} // namespace t2000
