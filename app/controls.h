// Qt realisations of the window's controls where Qt's own notification rules
// differ from the ones the handlers rely on. Each keeps its value in a
// RangeControl (or plain field) and tells the window of user actions through
// a callback, which the window runs inside its error guard.
#pragma once

#include "app/range_control.h"
#include "views/canvas.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class QToolButton;

namespace t2000 {

// Track bar. Program-made changes go through model() and run its onChange
// synchronously, only when the position changes; every scroll notification
// from the user (each step of a drag, each key or page step, and the one at
// the end of a move, when the mouse button or key is released) runs
// onUserScroll, also when the position stays where it was.
class TrackBar : public QSlider {
public:
    explicit TrackBar(QWidget *parent);
    RangeControl &model() { return model_; }
    std::function<void(int)> onUserScroll;
    // While deferred, the slider shows the model's position only when
    // syncView() is called (a walk calls it before handling events).
    void setDeferredView(bool deferred);
    void syncView() { sync(); }

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void sync();
    RangeControl model_{0, 10, 0};
    bool syncing_ = false;
    bool deferred_ = false;
};

// Vertical scroll bar whose change handler runs only when the position
// changes, for the program's changes as for the user's.
class ScrollBar : public QScrollBar {
public:
    explicit ScrollBar(QWidget *parent);
    RangeControl &model() { return model_; }
    std::function<void(int)> onUserScroll;

private:
    void sync();
    RangeControl model_{0, 100, 0};
    bool syncing_ = false;
};

// A pair of left/right arrow buttons without an edit box; each click moves
// the position by one within [min, max], and onClick runs only when it moved.
class UpDown : public QWidget {
public:
    UpDown(QWidget *parent, int min, int max, int position);
    int position() const { return pos_; }
    void step(int delta); // what a click on an arrow does
    std::function<void()> onClick;
    QToolButton *left() const { return left_; }
    QToolButton *right() const { return right_; }

private:
    int min_, max_, pos_;
    QToolButton *left_;
    QToolButton *right_;
};

// String grid with a fixed heading row 0 (shown as the header) and rows 1 to
// rowCount - 1 below it. onSelectCell runs whenever a cell below the heading
// is about to become current, by mouse (also the cell that is current
// already) or keyboard; when it returns false the selection does not change.
class StringGrid : public QTableWidget {
public:
    StringGrid(QWidget *parent, int cols, int rows);
    QString cell(int col, int row) const;
    void setCell(int col, int row, const QString &text);
    std::function<bool(int col, int row)> onSelectCell;
    // The current cell as (col, row) of the grid (rows counted with the heading).
    int currentGridRow() const { return currentRow() + 1; }

protected:
    void mousePressEvent(QMouseEvent *e) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
};

// Check box drawn as the platform draws one: a 13 x 13 box centred in the
// control's height, and the caption's line (ascent and descent) centred on
// the box, whatever the font's metrics.
class CheckBox : public QCheckBox {
public:
    CheckBox(const QString &text, QWidget *parent);
    // Where the box and the caption's line are drawn, in the control.
    QRect boxRect() const;
    QRect captionRect() const;

protected:
    void paintEvent(QPaintEvent *e) override;
};

// An image control: shows a Canvas (nothing, so the window's background,
// before the canvas is first drawn on). Repaints are throttled to about 60 a
// second; the canvas itself is always exact.
class CanvasView : public QWidget {
public:
    CanvasView(QWidget *parent, int width, int height);
    Canvas &canvas() { return canvas_; }
    // Call after drawing on the canvas. Called from another thread (a walk
    // on a worker), it only notes the change; catchUp() shows it.
    void changed();
    void catchUp();
    std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)> onMouseDown;
    QImage image() const; // what the view shows

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;

private:
    Canvas canvas_;
    QElapsedTimer sinceUpdate_;
    QTimer pending_;
    uint64_t shown_ = ~uint64_t{0};
    bool requested_ = false;        // an update() is on its way to paintEvent
    std::atomic<bool> owed_{false}; // changed on another thread, not yet shown
    // The thread that made the view, the only one that may show it; asked at
    // every step of a walk, so kept as the cheap standard id.
    std::thread::id ownThread_ = std::this_thread::get_id();
};

// Takes the files dropped on a widget: a drag of local files is accepted,
// and onDrop is called with the path of the first one dropped. Installed as
// an event filter, so that the widget itself handles no event of its own.
class DropTarget : public QObject {
public:
    explicit DropTarget(QWidget *widget);
    std::function<void(const std::string &path)> onDrop;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace t2000
