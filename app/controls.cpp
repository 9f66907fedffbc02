#include "app/controls.h"

#include <cstdint>

#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>
#include <QUrl>

namespace t2000 {

TrackBar::TrackBar(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    setRange(model_.min(), model_.max());
    setValue(model_.position());
    model_.onMoved = [this] {
        if (!deferred_)
            sync();
    };
    connect(this, &QSlider::valueChanged, this, [this](int v) {
        if (!syncing_ && onUserScroll)
            onUserScroll(v);
    });
}

void TrackBar::sync()
{
    syncing_ = true;
    if (minimum() != model_.min() || maximum() != model_.max()) {
        setRange(model_.min(), model_.max());
        // Ticks every 25 positions; over a long recording they would lie
        // closer than the pixels, so every so many of them is drawn, which
        // looks the same and keeps a repaint cheap. They stay well over 3
        // pixels apart: closer than that, the style falls back to a tick at
        // every page step (2 positions), a billion lines on a long recording.
        int64_t range = static_cast<int64_t>(model_.max()) - model_.min();
        int64_t room = std::max(1, width() / 6);
        int64_t every = 25;
        while (range / every > room)
            every *= 2;
        setTickInterval(static_cast<int>(every));
        // The style steps from tick to tick in int and never stops when the
        // step past the maximum overflows: a track that long has no ticks.
        const bool fits = int64_t{model_.max()} + 2 * every <= INT32_MAX;
        setTickPosition(fits ? QSlider::TicksBelow : QSlider::NoTicks);
    }
    setValue(model_.position());
    syncing_ = false;
}

void TrackBar::setDeferredView(bool deferred)
{
    deferred_ = deferred;
    if (!deferred)
        sync();
}

void TrackBar::keyPressEvent(QKeyEvent *e)
{
    // The keys move the thumb as the platform's track bar does: Left, Up and
    // Page Up toward the minimum, Right, Down and Page Down toward the
    // maximum, Home and End to the ends. (The slider itself moves up by Up
    // and Page Up.)
    SliderAction action = SliderNoAction;
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up: action = SliderSingleStepSub; break;
    case Qt::Key_Right:
    case Qt::Key_Down: action = SliderSingleStepAdd; break;
    case Qt::Key_PageUp: action = SliderPageStepSub; break;
    case Qt::Key_PageDown: action = SliderPageStepAdd; break;
    case Qt::Key_Home: action = SliderToMinimum; break;
    case Qt::Key_End: action = SliderToMaximum; break;
    default: QSlider::keyPressEvent(e); return;
    }
    triggerAction(action);
    setRepeatAction(SliderNoAction);
    e->accept();
}

void TrackBar::keyReleaseEvent(QKeyEvent *e)
{
    QSlider::keyReleaseEvent(e);
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        if (!e->isAutoRepeat() && onUserScroll)
            onUserScroll(value());
        break;
    default: break;
    }
}

void TrackBar::mouseReleaseEvent(QMouseEvent *e)
{
    QSlider::mouseReleaseEvent(e);
    if (onUserScroll)
        onUserScroll(value());
}

ScrollBar::ScrollBar(QWidget *parent) : QScrollBar(Qt::Vertical, parent)
{
    setRange(model_.min(), model_.max());
    setValue(model_.position());
    model_.onMoved = [this] { sync(); };
    connect(this, &QScrollBar::valueChanged, this, [this](int v) {
        if (!syncing_ && onUserScroll)
            onUserScroll(v);
    });
}

void ScrollBar::sync()
{
    syncing_ = true;
    setRange(model_.min(), model_.max());
    setValue(model_.position());
    syncing_ = false;
}

UpDown::UpDown(QWidget *parent, int min, int max, int position)
    : QWidget(parent), min_(min), max_(max), pos_(position)
{
    left_ = new QToolButton(this);
    right_ = new QToolButton(this);
    left_->setArrowType(Qt::LeftArrow);
    right_->setArrowType(Qt::RightArrow);
    for (QToolButton *b : {left_, right_}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
    }
    setFocusPolicy(Qt::NoFocus);
    connect(left_, &QToolButton::clicked, this, [this] { step(-1); });
    connect(right_, &QToolButton::clicked, this, [this] { step(+1); });
}

void UpDown::step(int delta)
{
    int p = std::clamp(pos_ + delta, min_, max_);
    if (p == pos_)
        return;
    pos_ = p;
    if (onClick)
        onClick();
}

StringGrid::StringGrid(QWidget *parent, int cols, int rows) : QTableWidget(rows - 1, cols, parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    verticalHeader()->hide();
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    setShowGrid(true);
    // Tab and Shift+Tab pass the focus on to the neighbouring controls; only
    // clicks and the arrow and paging keys move the current cell.
    setTabKeyNavigation(false);
    for (int c = 0; c < cols; ++c)
        setHorizontalHeaderItem(c, new QTableWidgetItem(QString()));
    for (int r = 0; r < rows - 1; ++r)
        for (int c = 0; c < cols; ++c)
            setItem(r, c, new QTableWidgetItem(QString()));
    // The first cell below the heading is current from the start, as in a
    // grid with a fixed heading row; taking the focus selects nothing.
    setCurrentCell(0, 0);
}

QString StringGrid::cell(int col, int row) const
{
    if (col < 0 || col >= columnCount() || row < 0 || row > rowCount())
        return {};
    const QTableWidgetItem *it = row == 0 ? horizontalHeaderItem(col) : item(row - 1, col);
    return it ? it->text() : QString();
}

void StringGrid::setCell(int col, int row, const QString &text)
{
    if (col < 0 || col >= columnCount() || row < 0 || row > rowCount())
        return;
    QTableWidgetItem *it = row == 0 ? horizontalHeaderItem(col) : item(row - 1, col);
    if (it)
        it->setText(text);
}

void StringGrid::mousePressEvent(QMouseEvent *e)
{
    QModelIndex idx = indexAt(e->position().toPoint());
    if (idx.isValid() && onSelectCell && !onSelectCell(idx.column(), idx.row() + 1))
        return;
    QTableWidget::mousePressEvent(e);
}

QModelIndex StringGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    QModelIndex next = QTableWidget::moveCursor(action, modifiers);
    if (next.isValid() && next != currentIndex() && onSelectCell &&
        !onSelectCell(next.column(), next.row() + 1))
        return currentIndex();
    return next;
}

CheckBox::CheckBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
{
}

QRect CheckBox::boxRect() const
{
    constexpr int side = 13;
    return {0, (height() - side) / 2, side, side};
}

QRect CheckBox::captionRect() const
{
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // The style's gap between its own box and the caption, kept behind ours.
    QRect styleBox = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
    QRect contents = style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, this);
    int left = boxRect().right() + 1 + (contents.left() - styleBox.right() - 1);
    QRect box = boxRect();
    int h = fontMetrics().height();
    return {left, box.top() + (box.height() - h) / 2, std::max(0, width() - left), h};
}

void CheckBox::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    QStyleOptionButton box = opt;
    box.rect = boxRect();
    p.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);
    QRect caption = captionRect();
    p.drawItemText(caption, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, opt.palette,
                   isEnabled(), opt.text, QPalette::WindowText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        QRect text = fontMetrics().boundingRect(caption, Qt::AlignLeft | Qt::AlignTop, opt.text);
        focus.rect = text.adjusted(-2, 0, 2, 0).intersected(rect());
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

CanvasView::CanvasView(QWidget *parent, int width, int height)
    : QWidget(parent), canvas_(width, height)
{
    setFixedSize(width, height);
    pending_.setSingleShot(true);
    connect(&pending_, &QTimer::timeout, this, [this] {
        sinceUpdate_.restart();
        requested_ = true;
        update();
    });
}

void CanvasView::changed()
{
    if (std::this_thread::get_id() != ownThread_) {
        owed_.store(true, std::memory_order_relaxed);
        return;
    }
    // A repaint already asked for shows the canvas as it is when it comes.
    if (canvas_.version() == shown_ || requested_ || pending_.isActive())
        return;
    if (!sinceUpdate_.isValid() || sinceUpdate_.elapsed() >= 16) {
        sinceUpdate_.restart();
        requested_ = true;
        update();
    } else {
        pending_.start(16);
    }
}

void CanvasView::catchUp()
{
    if (owed_.exchange(false, std::memory_order_relaxed))
        changed();
}

QImage CanvasView::image() const
{
    if (!canvas_.hasBitmap())
        return {};
    QImage img(canvas_.indices(), canvas_.width(), canvas_.height(), canvas_.stride(),
               QImage::Format_Indexed8);
    QList<QRgb> table;
    for (Rgb c : canvas_.palette())
        table.push_back(qRgb((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF));
    img.setColorTable(table);
    return img.convertToFormat(QImage::Format_RGB32);
}

void CanvasView::paintEvent(QPaintEvent *)
{
    requested_ = false;
    shown_ = canvas_.version();
    if (!canvas_.hasBitmap())
        return;
    QPainter p(this);
    p.drawImage(0, 0, image());
}

void CanvasView::mousePressEvent(QMouseEvent *e)
{
    if (onMouseDown) {
        QPoint pt = e->position().toPoint();
        onMouseDown(e->button(), e->modifiers(), pt.x(), pt.y());
    }
}

namespace {

// The local file a drag carries first; empty when it carries none.
QString firstLocalFile(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            return url.toLocalFile();
    return {};
}

} // namespace

DropTarget::DropTarget(QWidget *widget) : QObject(widget)
{
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

bool DropTarget::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *e = static_cast<QDragMoveEvent *>(event);
        if (firstLocalFile(e->mimeData()).isEmpty())
            e->ignore();
        else
            e->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *e = static_cast<QDropEvent *>(event);
        const QString path = firstLocalFile(e->mimeData());
        if (path.isEmpty()) {
            e->ignore();
            return true;
        }
        e->acceptProposedAction();
        if (onDrop)
            onDrop(QFile::encodeName(path).toStdString());
        return true;
    }
    default: return QObject::eventFilter(watched, event);
    }
}

} // namespace t2000
