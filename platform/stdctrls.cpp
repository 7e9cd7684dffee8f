#include "stdctrls.h"

#include "text.h"

#include <algorithm>

#include <QBitmap>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QSignalBlocker>

void TListItems::BeginUpdate()
{
    if (updating_++ == 0)
        box_.setUpdatesEnabled(false);
}

void TListItems::EndUpdate()
{
    if (updating_ == 0 || --updating_ > 0)
        return;
    if (!pending_.isEmpty()) {
        const QSignalBlocker quiet(box_);
        box_.addItems(pending_);
        pending_.clear();
    }
    box_.setUpdatesEnabled(true);
}

void TListItems::Clear()
{
    const QSignalBlocker quiet(box_);
    lines_.clear();
    pending_.clear();
    box_.clear();
}

void TListItems::Add(const std::string& line)
{
    const QString shown = text::decode(line);
    lines_.push_back(line);
    if (updating_ > 0) {
        pending_.append(shown);
    } else {
        const QSignalBlocker quiet(box_);
        box_.addItem(shown);
    }
}

int TListItems::IndexOf(const std::string& text) const
{
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (text::sameIgnoringCase(lines_[i], text))
            return static_cast<int>(i);
    }
    return -1;
}

TListBox::TListBox(QWidget* parent) : QListWidget(parent)
{
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemSelectionChanged, this, &TListBox::Click);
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
    setCurrentRow(index);
    scrollToItem(item(index));
}

void TListBox::mousePressEvent(QMouseEvent* event)
{
    // A press below the last item keeps the selection, as on the list's home platform.
    if (!indexAt(event->position().toPoint()).isValid()) {
        event->accept();
        return;
    }
    QListWidget::mousePressEvent(event);
}

void TLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Click();
}

void TListBox::keyPressEvent(QKeyEvent* event)
{
    // With nothing selected, the first arrow key selects the item under the focus frame
    // (the first one) instead of stepping past it.
    const bool arrow = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down;
    if (arrow && event->modifiers() == Qt::NoModifier && ItemIndex() == -1 && count() > 0) {
        setCurrentRow(std::max(currentRow(), 0));
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

TRxSpeedButton::TRxSpeedButton(QWidget* parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

TImage::TImage(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

void TImage::LoadTransparent(const QString& resource, bool stretch)
{
    const QImage image(resource);
    QPixmap picture = QPixmap::fromImage(image);
    if (!image.isNull())
        picture.setMask(QBitmap::fromImage(image.createMaskFromColor(image.pixel(0, image.height() - 1))));
    setScaledContents(stretch);
    setPixmap(picture);
}

void TImage::LoadStretched(const QString& resource)
{
    setScaledContents(true);
    setPixmap(QPixmap(resource));
}
