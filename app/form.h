// The main window. It holds a session (the recording, its window, symbols,
// header and block, and the stages that read them), builds the controls, and
// binds one small handler to each event; the work itself is done by the
// session and drawn by views/. The session's state is also reachable under
// the names the window shows (bits, wav, hdr, ...), as references into it.
#pragma once

#include "app/controls.h"
#include "app/dialogs.h"
#include "decode/header.h"
#include "session/session.h"
#include "views/symbol_grid.h"
#include "views/wave_picture.h"

#include <QWidget>

#include <array>
#include <cstdint>

#include <memory>
#include <optional>
#include <string>
#include <utility>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QShortcut;
class QToolButton;

namespace t2000 {

extern const char *const kAppTitle;
extern const char *const kOpenFilter;
// The open-file dialog's second entry: the recordings Open converts.
extern const char *const kAudioFilter;
// The notice when the tape contents are asked for with no recording open.
extern const char *const kNoRecordingOpen;
// The notice of to XEX and to TBA with no recording open and nothing read:
// no file is written (one there is left as it is).
extern const char *const kNothingToWrite;
// The notice of Open, make and Find header while Open still reads (for a
// converted recording, decodes) the recording chosen.
extern const char *const kStillOpening;
// The notice of a recording dropped on the window, or chosen from the recent
// ones, while one is open: Open opens a recording only once close has closed
// the one before.
extern const char *const kCloseFirst;
// The About box's text: the program, its version and its licence.
std::string aboutText();
// Where the window keeps what it remembers between runs (QSettings).
extern const char *const kSettingsOrganization;
extern const char *const kSettingsApplication;
// How many recordings the list of recent ones holds.
inline constexpr int kRecentCount = 8;

class TapeContents;

class TForm1 : public QWidget {
    // First, so that the views of it below refer to a session that is there.
    Session session_;

public:
    explicit TForm1(Dialogs &dialogs, QWidget *parent = nullptr);

    Session &session() { return session_; }
    const Session &session() const { return session_; }

    // The session's state, under the names the window shows.
    std::string &bits;
    InFile &wav;
    audio::Imported &input;
    int32_t &avrlen;
    int32_t &winlen;
    LevelMarker &marks;
    std::array<uint8_t, 25> &hdr;
    uint8_t &isbasic;
    int32_t &namelen;
    int32_t &hdrlen;
    std::string &blocksync;
    uint8_t &badstart;
    std::vector<uint8_t> &blockbuf;
    uint8_t *samples() { return session_.state().samples(); }
    uint8_t *levels() { return session_.state().levels(); }
    uint8_t *blockdata() { return session_.decoded().blockdata(); }

    // Controls, named as laid out.
    QPushButton *Button1, *Button7, *Button2, *Button3, *Button6, *Button4, *Button5, *b_TBA,
        *b_delbit;
    UpDown *ud_avr;
    QLabel *l_avr;
    QCheckBox *cb_kresli;
    QComboBox *cb_header;
    TrackBar *Track1;
    QFrame *Bevel_im1, *Bevel_bits;
    CanvasView *Image1, *I_bits, *i_name;
    ScrollBar *sb_bits;
    QPlainTextEdit *Memo2;
    StringGrid *sg1;
    // The way to the tape-contents window, beside the grid (Ctrl+T as well).
    QPushButton *b_contents;
    QShortcut *contentsKey;
    // The tape-contents window, made at its first use.
    TapeContents *contents = nullptr;
    // Below it: the recordings opened last, as a button's menu, and the
    // About box.
    QToolButton *b_recent;
    QMenu *recentMenu;
    QPushButton *b_about;
    // A recording dropped on the window opens as Open opens one.
    DropTarget *dropTarget;

    // The window's own state, beside the session's.
    // The grid's click table: the track position of the window in which
    // make classified each symbol (views/symbol_grid.h).
    Positions positions;
    // A stop was requested: make's walk ends after its step.
    uint8_t stopreq = 0;
    // Cells per row of the symbol grid; 0 until the grid is first drawn.
    int32_t cellsperrow = 0;
    // The highlighted symbols of the grid: from selstart, sellen more.
    int32_t selstart = 0;
    int32_t sellen = 0;
    // ATASCII code to glyph number of the Atari font, for the name.
    std::array<uint8_t, 256> atascii{};
    // The open-file dialog's state: the path chosen last.
    std::string openFileName;
    // The tag of b_delbit: the 1-based index of the symbol clicked last.
    int32_t delbitTag = 0;

    // Handlers. Each is bound to its control's event through guard(); a
    // handler called by another one lets its errors reach that caller.
    void FormCreate();
    void Button1Click();
    void Button7Click();
    void Track1Change();
    void Button2Click();
    void ud_avrClick();
    void Button3Click();
    void Button6Click();
    void Button4Click();
    void sg1SelectCell(int col, int row);
    void Button5Click();
    void b_TBAClick();
    void sb_bitsChange();
    void I_bitsMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void b_delbitClick();
    void cb_headerChange();

    // Open's work once a recording is chosen: the dialog's answer, or the
    // recording named on the command line.
    void openChosen(const std::string &path);
    // Shows the tape-contents window and scans the open recording, unless
    // its list already belongs to it.
    void openContents();
    // Loads file `index` of the contents window's scan: its symbols (of the
    // decoder that read it), its header as Find header shows one, the track
    // at its header, and its block row selected and checked, so that to XEX
    // or to TBA writes that file. A combined file loads its first reading's
    // symbols with its block as combined. A file of another recording than
    // the one open loads its symbols, header and block, but the track stays
    // where it is: its pulses are in that recording.
    void loadScanFile(size_t recording, size_t index);
    // File `index` of the recording open.
    void loadScanFile(size_t index) { loadScanFile(0, index); }
    // Opens a recording dropped on the window or chosen from the recent ones,
    // as Open opens the one chosen in its dialog; while a recording is open,
    // or Open still reads one, says so and opens nothing.
    void openNamed(const std::string &path);
    // The recordings opened last, the latest first, and the folder of the
    // latest, as remembered between runs.
    std::vector<std::string> recentRecordings() const;
    std::string lastFolder() const;
    // Fills the recent recordings' menu from what is remembered (each time
    // it is shown).
    void fillRecentMenu();
    // Shows the About box.
    void showAbout();

    // Methods the handlers call.
    void Show();
    void Recognize();
    void ShowBits(int start);
    void selectdata(int address);
    void crctest(int address, int row);
    void AtariName(const std::string &name);
    void DoAtascii();

    bool making() const { return making_; }
    bool opening() const { return opening_; }
    // Image1's picture: the waveform window drawn on its canvas.
    WavePicture &wave() { return *wave_; }
    // Runs an outer handler: an error ends it and is shown in an error box
    // captioned with the application's title; returns false then.
    template <class F> bool guard(F &&f)
    {
        try {
            f();
            return true;
        } catch (const std::exception &e) {
            showError(e.what());
            return false;
        }
    }
    void showError(const std::string &message);

private:
    // The controls, laid out as the window shows them, and their handlers.
    void buildControls();
    void buildButtons();
    void buildViews();
    void buildLists();
    void orderTabs();
    void connectHandlers();
    // The title and version, and what Open converted in the recording.
    void updateCaption();
    bool drawing() const;
    int gridCellsPerRow() const;
    // Forgets the decoded header, the block list and the block: what a new
    // recording or a failed header search leaves nothing of, so that an
    // output never holds another recording's block.
    void clearDecoded();
    // Disables delete bit and forgets the symbol clicked last.
    void clearDelbit();
    // What a new recording starts with: no symbols, no header, no block, the
    // grid at its first row and the block list's first cell current, the
    // variant the user chose last (not one a tape-contents load chose), and
    // no tape contents.
    void startClean();
    // Remembers a recording opened: first in the recent ones, its folder the
    // one the next run's open-file dialog starts in.
    void rememberRecording(const std::string &path);
    // make's walk itself, for Button3Click.
    void walkRecording();
    // Something of a recording was read into the header fields: a header
    // found (or loaded), whose block the writers would write.
    bool hasDecoded() const;
    // What Find header shows for a header found: its highlight, the grid at
    // its row, the memo's lines, the name and the block list.
    void showHeader(const HeaderFound &found);

    Dialogs &dialogs_;
    bool making_ = false;
    bool opening_ = false; // Open's import runs
    // The header variant the user picked last; a tape-contents load picks
    // the variant of its file for that recording alone.
    int userVariant_ = 0;
    // A tape-contents file to load once make's walk has ended.
    std::optional<std::pair<size_t, size_t>> pendingLoad_;
    std::unique_ptr<WavePicture> wave_; // Image1's picture
};

} // namespace t2000
