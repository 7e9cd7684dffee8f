#include "platform/stdctrls.h"

#include "platform/byte_text.h"
#include "platform/contrast.h"
#include "platform/text.h"

#include <algorithm>

#include <QBitmap>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

void TListItems::Assign(std::vector<std::string> lines)
{
    PackedLines packed;
    for (const std::string& line : lines)
        packed.add(line);
    Assign(std::move(packed));
}

void TListItems::Assign(PackedLines lines)
{
    // One reset, whatever the size: the box asks only for the rows it shows.
    beginResetModel();
    std::swap(lines_, lines);
    endResetModel();
}

void TListItems::Edit(const std::function<void(PackedLines& lines)>& change)
{
    beginResetModel();
    change(lines_);
    endResetModel();
}

int TListItems::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

QVariant TListItems::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= Count())
        return {};
    return text::shownText(lines_[static_cast<size_t>(index.row())]);
}

namespace {

// Whether the item's text, as the list shows it, starts with `typed` in any letter case.
bool startsWithTyped(std::string_view bytes, const QString& typed)
{
    if (typed.size() > static_cast<qsizetype>(text::kLongestShown))
        return text::shownText(bytes).startsWith(typed, Qt::CaseInsensitive);
    // The text of ASCII bytes is those bytes: compared byte by byte, ASCII letter case
    // aside, which is all the letter case there is among them.
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const char16_t wanted = typed[i].unicode();
        if (static_cast<size_t>(i) >= bytes.size())
            return false;
        const auto byte = static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
        if (byte >= 0x80 || wanted >= 0x80)
            return text::shownText(bytes).startsWith(typed, Qt::CaseInsensitive);
        if (byte_text::asciiLower(static_cast<char>(byte)) != byte_text::asciiLower(static_cast<char>(wanted)))
            return false;
    }
    return true;
}

} // namespace

QModelIndexList TListItems::match(const QModelIndex& start, int role, const QVariant& value, int hits,
                                  Qt::MatchFlags flags) const
{
    const bool typedSearch = role == Qt::DisplayRole && hits == 1 && start.isValid() && !start.parent().isValid()
                             && (flags & ~Qt::MatchFlags(Qt::MatchWrap)) == Qt::MatchStartsWith;
    if (!typedSearch)
        return QAbstractListModel::match(start, role, value, hits, flags);
    const QString typed = value.toString();
    const int from = start.row();
    const int rows = Count();
    const bool wrap = flags.testFlag(Qt::MatchWrap);
    for (int step = 0; step < (wrap ? rows : rows - from); ++step) {
        const int row = (from + step) % rows;
        if (startsWithTyped(lines_[static_cast<size_t>(row)], typed))
            return {index(row, 0)};
    }
    return {};
}

namespace {

// Draws the list's items, each `pixels` high where given. The focus frame on the current
// item is drawn here, where the style's is faint in many themes: on a selected item, inside
// its ends, in the selected text's colour, which is made readable on the selection
// (StyleSelection); so the focus shows on the selection in every theme, where the list's
// own frame crossing it may not stand out from it.
class ItemDelegate : public QStyledItemDelegate {
public:
    ItemDelegate(int pixels, QObject* parent) : QStyledItemDelegate(parent), pixels_(pixels) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QSize natural = QStyledItemDelegate::sizeHint(option, index);
        return pixels_ > 0 ? QSize(natural.width(), pixels_) : natural;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem item(option);
        item.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, item, index);
        if (!(option.state & QStyle::State_HasFocus))
            return;
        const QPalette& colours = option.palette;
        painter->save();
        if (option.state & QStyle::State_Selected) {
            painter->setPen(colours.color(QPalette::HighlightedText));
            painter->drawRect(option.rect.adjusted(1, 0, -2, -1));
        } else {
            painter->setPen(MarkColour(colours.color(QPalette::Highlight), {colours.color(QPalette::Base)}));
            painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        }
        painter->restore();
    }

private:
    int pixels_;
};

// The colour of a control's focus frame, between its ground and its window's.
QColor focusFrameColour(const QWidget* control, QPalette::ColorRole ground)
{
    const QPalette& colours = control->palette();
    return MarkColour(colours.color(QPalette::Highlight), {colours.color(ground), colours.color(QPalette::Window)});
}

} // namespace

TListBox::TListBox(QWidget* parent) : QAbstractItemView(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAttribute(Qt::WA_Hover);
    setModel(&Items);
    setItemDelegate(new ItemDelegate(0, this));
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &TListBox::Click);
}

void TListBox::SetItemHeight(int pixels)
{
    QAbstractItemDelegate* before = itemDelegate();
    setItemDelegate(new ItemDelegate(pixels, this));
    delete before;
    rowHeight_ = -1;
    updateGeometries();
    viewport()->update();
}

int TListBox::rowHeight() const
{
    if (count() == 0)
        return 0;
    if (rowHeight_ < 0)
        rowHeight_ = std::max(sizeHintForRow(0), 1);
    return rowHeight_;
}

int TListBox::topRow() const
{
    return verticalScrollBar()->value();
}

int TListBox::rowsThatFit() const
{
    const int height = rowHeight();
    return height == 0 ? 1 : std::max(viewport()->height() / height, 1);
}

std::pair<int, int> TListBox::rowsWithin(const QRect& area) const
{
    if (count() == 0 || area.bottom() < 0)
        return {0, -1};
    return {topRow() + std::max(area.top(), 0) / rowHeight(),
            std::min(topRow() + area.bottom() / rowHeight(), count() - 1)};
}

int TListBox::FirstShown() const
{
    return count() == 0 ? 0 : std::clamp(topRow(), 0, count() - 1);
}

int TListBox::CountShown() const
{
    if (count() == 0)
        return 0;
    const int first = FirstShown();
    const int fit = (viewport()->height() + rowHeight() - 1) / rowHeight();
    return std::max(std::min(fit, count() - first), 0);
}

int TListBox::ItemIndex() const
{
    const auto rows = selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TListBox::SetItemIndex(int index)
{
    const QSignalBlocker quiet(this);
    if (index < 0 || index >= count()) {
        clearSelection();
        return;
    }
    const QModelIndex item = model()->index(index, 0);
    setCurrentIndex(item);
    scrollTo(item);
}

QRect TListBox::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model() || index.row() >= count())
        return {};
    const int height = rowHeight();
    return {0, (index.row() - topRow()) * height, viewport()->width(), height};
}

QModelIndex TListBox::indexAt(const QPoint& point) const
{
    if (point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width() || count() == 0)
        return {};
    const int row = topRow() + point.y() / rowHeight();
    return row < count() ? model()->index(row, 0) : QModelIndex();
}

void TListBox::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid() || index.row() >= count())
        return;
    const int row = index.row();
    const int fit = rowsThatFit();
    int top = topRow();
    switch (hint) {
    case PositionAtTop:
        top = row;
        break;
    case PositionAtBottom:
        top = row - fit + 1;
        break;
    case PositionAtCenter:
        top = row - fit / 2;
        break;
    case EnsureVisible:
        if (row < top)
            top = row;
        else if (row >= top + fit)
            top = row - fit + 1;
        break;
    }
    verticalScrollBar()->setValue(top);
}

void TListBox::reset()
{
    rowHeight_ = -1;
    hovered_ = QPersistentModelIndex();
    QAbstractItemView::reset();
    // The range at once, not at the next layout: an item's place is known from here on.
    updateGeometries();
}

QModelIndex TListBox::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    const int last = count() - 1;
    if (last < 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return model()->index(0, 0);
    // A page moves by the items that fit whole but one, so that the item left stays in sight.
    const int page = rowHeight() >= viewport()->height() ? 1 : std::max(rowsThatFit() - 1, 1);
    int row = current.row();
    switch (action) {
    case MoveUp:
    case MovePrevious:
        row -= 1;
        break;
    case MoveDown:
    case MoveNext:
        row += 1;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = last;
        break;
    case MoveLeft:
    case MoveRight:
        break;  // one column: nothing beside the item
    }
    return model()->index(std::clamp(row, 0, last), 0);
}

int TListBox::verticalOffset() const
{
    return topRow() * rowHeight();
}

void TListBox::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    QItemSelection rows;
    const auto [first, last] = rowsWithin(rect.normalized());
    if (first <= last)
        rows.select(model()->index(first, 0), model()->index(last, 0));
    selectionModel()->select(rows, command);
}

QRegion TListBox::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid())
            continue;
        const QRect rows = visualRect(range.topLeft()).united(visualRect(range.bottomRight()));
        region += rows.intersected(viewport()->rect());
    }
    return region;
}

void TListBox::updateGeometries()
{
    const int fit = rowsThatFit();
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(fit);
    verticalScrollBar()->setRange(0, std::max(count() - fit, 0));
    QAbstractItemView::updateGeometries();
}

bool TListBox::viewportEvent(QEvent* event)
{
    // The item under the pointer is drawn as the style draws a hovered item.
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave: {
        const QModelIndex now = event->type() == QEvent::HoverLeave
                                    ? QModelIndex()
                                    : indexAt(static_cast<QHoverEvent*>(event)->position().toPoint());
        if (now != hovered_) {
            viewport()->update(visualRect(hovered_));
            viewport()->update(visualRect(now));
            hovered_ = now;
        }
        break;
    }
    default:
        break;
    }
    return QAbstractItemView::viewportEvent(event);
}

void TListBox::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        rowHeight_ = -1;
        updateGeometries();
    }
    QAbstractItemView::changeEvent(event);
}

void TListBox::mousePressEvent(QMouseEvent* event)
{
    // A press below the last item keeps the selection, as on the list's home platform.
    if (!indexAt(event->position().toPoint()).isValid()) {
        event->accept();
        return;
    }
    QAbstractItemView::mousePressEvent(event);
}

void TListBox::keyPressEvent(QKeyEvent* event)
{
    // With nothing selected, the first arrow key selects the item under the focus frame
    // (the first one) instead of stepping past it.
    const bool arrow = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down;
    if (arrow && event->modifiers() == Qt::NoModifier && ItemIndex() == -1 && count() > 0) {
        setCurrentIndex(model()->index(std::max(currentIndex().row(), 0), 0));
        // The item was current already: readers hear of it as of a move.
        TellReaders(QAccessible::Focus, currentIndex());
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void TListBox::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State state = option.state;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const auto [first, last] = rowsWithin(event->rect());
    for (int row = first; row <= last; ++row) {
        const QModelIndex item = model()->index(row, 0);
        option.rect = visualRect(item);
        option.state = state;
        option.state.setFlag(QStyle::State_Selected, selectionModel()->isSelected(item));
        option.state.setFlag(QStyle::State_HasFocus, focus && item == current);
        option.state.setFlag(QStyle::State_MouseOver, item == hovered_);
        if (state & QStyle::State_Enabled)
            option.palette.setCurrentColorGroup(QPalette::Normal);
        itemDelegateForIndex(item)->paint(&painter, option, item);
    }
    if (!hasFocus())
        return;
    painter.setPen(focusFrameColour(this, QPalette::Base));
    painter.drawRect(viewport()->rect().adjusted(0, 0, -1, -1));
}

void TListBox::focusInEvent(QFocusEvent* event)
{
    QAbstractItemView::focusInEvent(event);
    viewport()->update();
}

void TListBox::focusOutEvent(QFocusEvent* event)
{
    QAbstractItemView::focusOutEvent(event);
    viewport()->update();
}

// Screen readers know the list's children as the items on screen, and hear of the current
// and the selected item by their place among them.
void TListBox::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QAbstractItemView::currentChanged(current, previous);  // scrolls to the current item
    if (hasFocus())
        TellReaders(QAccessible::Focus, current);
}

void TListBox::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QAbstractItemView::selectionChanged(selected, deselected);
    if (!selected.isEmpty())
        TellReaders(QAccessible::SelectionAdd, selected.first().topLeft());
    if (!deselected.isEmpty())
        TellReaders(QAccessible::SelectionRemove, deselected.first().topLeft());
}

void TListBox::TellReaders(QAccessible::Event type, const QModelIndex& item)
{
    const int shown = item.row() - FirstShown();
    if (!QAccessible::isActive() || !item.isValid() || shown < 0 || shown >= CountShown())
        return;
    QAccessibleEvent event(this, type);
    event.setChild(shown);
    QAccessible::updateAccessibility(&event);
}

namespace {

// Shortcuts for `keys` that work anywhere in `control`'s window, or only while `focus` has
// the focus; the control's tooltip names them after `text`.
QList<QShortcut*> addShortcuts(QWidget* control, const QString& text, const QList<QKeySequence>& keys,
                               QWidget* focus = nullptr)
{
    QList<QShortcut*> shortcuts;
    QStringList names;
    for (const QKeySequence& key : keys) {
        auto* shortcut = new QShortcut(key, focus ? focus : control->window());
        shortcut->setContext(focus ? Qt::WidgetShortcut : Qt::WindowShortcut);
        shortcuts << shortcut;
        names << key.toString(QKeySequence::NativeText);
    }
    control->setToolTip(text + QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QLatin1Char(')'));
    return shortcuts;
}

} // namespace

void TLabel::SetShortcuts(const QList<QKeySequence>& keys)
{
    for (QShortcut* shortcut : addShortcuts(this, text(), keys))
        connect(shortcut, &QShortcut::activated, this, &TLabel::Click);
}

void TLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Click();
}

void TLabel::keyPressEvent(QKeyEvent* event)
{
    const bool press = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    if (press && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        emit Click();
        return;
    }
    QLabel::keyPressEvent(event);
}

void TLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    // A dotted frame in the text's own colour: as readable as the text, in any theme,
    // where the style's mark would tint the ground behind the text.
    QPainter painter(this);
    painter.setPen(QPen(palette().color(foregroundRole()), 1, Qt::DotLine));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setPen(QPen(focusFrameColour(this, QPalette::Base), 2));
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

TRxSpeedButton::TRxSpeedButton(QWidget* parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

void TRxSpeedButton::SetShortcuts(const QList<QKeySequence>& keys, QWidget* focus)
{
    for (QShortcut* shortcut : addShortcuts(this, text(), keys, focus))
        connect(shortcut, &QShortcut::activated, this, &QAbstractButton::click);
}

QList<QKeySequence> StandardKeys(QKeySequence::StandardKey command, const QKeySequence& otherwise)
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(command);
    if (keys.isEmpty())
        keys << otherwise;
    return keys;
}

namespace {

QString SharpestPicture(const QString& resource)
{
    // Qt's naming: "name@2x.png" is drawn for twice the density, and the reader takes that
    // device pixel ratio from the name. The application's ratio is its densest screen's.
    if (qRound(qGuiApp->devicePixelRatio()) < 2 || !resource.endsWith(QLatin1String(".png")))
        return resource;
    const QString sharp = resource.chopped(4) + QLatin1String("@2x.png");
    return QFile::exists(sharp) ? sharp : resource;
}

} // namespace

QImage LoadPicture(const QString& resource)
{
    // The pictures are PNG. Saying so, and forbidding a guess from the content, spares Qt
    // from loading every image plugin it has, a noticeable part of the start-up.
    QImageReader reader(SharpestPicture(resource), "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

TImage::TImage(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

void TImage::LoadTransparent(const QString& resource, bool stretch)
{
    const QImage image = LoadPicture(resource);
    QPixmap picture = QPixmap::fromImage(image);
    if (!image.isNull())
        picture.setMask(QBitmap::fromImage(image.createMaskFromColor(image.pixel(0, image.height() - 1))));
    setScaledContents(stretch);
    setPixmap(picture);
}

void TImage::LoadStretched(const QString& resource)
{
    setScaledContents(true);
    setPixmap(QPixmap::fromImage(LoadPicture(resource)));
}
