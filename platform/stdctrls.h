// The controls the windows use: a list box of 8-bit lines, the flat speed button and a
// picture drawn transparent.
#pragma once

#include "platform/classes.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QLabel>
#include <QAbstractListModel>
#include <QKeySequence>
#include <QLineEdit>
#include <QList>
#include <QToolButton>
#include <functional>
#include <utility>

// The items of a list box, and the model the box shows. Each item keeps its bytes as
// they were added; the box shows them decoded, and only the rows on screen are decoded,
// so a book of any size lists at once. Changing the items raises no click event.
class TListItems : public QAbstractListModel, public TStrings {
public:
    explicit TListItems(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void Assign(std::vector<std::string> lines) override;
    // The same for lines already packed: a book's names.
    void Assign(PackedLines lines);
    // Changes the lines where they are, in one reset as Assign makes: the box shows them as
    // after an Assign of the lines changed.
    void Edit(const std::function<void(PackedLines& lines)>& change);
    int Count() const override { return static_cast<int>(lines_.size()); }
    std::string_view Strings(int index) const override { return lines_[static_cast<size_t>(index)]; }

    const PackedLines& Lines() const { return lines_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The list's search for the first item that starts with what the user typed is made on
    // the items' bytes, decoding only those whose first bytes lie beyond ASCII: a letter
    // that no name of a million starts with took 86 ms. Other searches are the model's.
    QModelIndexList match(const QModelIndex& start, int role, const QVariant& value, int hits,
                          Qt::MatchFlags flags) const override;

private:
    PackedLines lines_;
};

// A list box of 8-bit lines: one item selectable at a time. With the focus it shows a
// frame around itself, and one around the current item while nothing is selected, each
// standing out from the theme's colours (MarkColour).
//
// Its items are all as high as the first and as wide as the box, so that where an item
// lies is a product, never a walk: the box lays out and scrolls a book of a million
// persons as fast as one of ten (a general list view keeps a position for each item,
// and places them all again after every change). Keys and mouse act as in a list view.
//
// Screen readers see as its children the items on screen only (platform/accessible.cpp):
// a reader gathering a window's texts would otherwise fetch every item of a large book,
// one call each.
class TListBox : public QAbstractItemView {
    Q_OBJECT
public:
    explicit TListBox(QWidget* parent = nullptr);

    TListItems Items;

    int count() const { return Items.Count(); }
    // Every item is this many pixels high.
    void SetItemHeight(int pixels);
    // The selected item's index, or -1.
    int ItemIndex() const;
    // Selects an item (and scrolls to it), or none for -1; raises no click event.
    void SetItemIndex(int index);
    // The items on screen: the first one's index and how many (none in an empty list).
    int FirstShown() const;
    int CountShown() const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void reset() override;

signals:
    // The user changed the selection, with the mouse or the keyboard.
    void Click();

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    // Every item's height (the first item's), 0 in an empty list.
    int rowHeight() const;
    // The first item shown, and how many fit whole in the box (at least one).
    int topRow() const;
    int rowsThatFit() const;
    // The first and the last item that lie in the area of the box, the last before the
    // first when none does.
    std::pair<int, int> rowsWithin(const QRect& area) const;
    // Tells screen readers of an event about an item, named as they know it (FirstShown).
    void TellReaders(QAccessible::Event type, const QModelIndex& item);

    mutable int rowHeight_ = -1;  // -1 until measured again
    QPersistentModelIndex hovered_;
};

// An edit box whose focus ring stands out from the theme's colours (MarkColour), where
// the style's own ring is faint in many themes.
class TEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A label that reports a click of the left mouse button released over it. Given the
// keyboard focus (a focus policy), it shows a focus mark and Enter or Space click it too.
class TLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // Keys that click the label anywhere in its window, named in its tooltip.
    void SetShortcuts(const QList<QKeySequence>& keys);

signals:
    void Click();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// A flat command button: a frame only while the pointer is over it, a hand cursor,
// never the keyboard focus.
class TRxSpeedButton : public QToolButton {
public:
    explicit TRxSpeedButton(QWidget* parent = nullptr);

    // Keys that press the button, named in its tooltip after its text. They work anywhere
    // in the button's window, or, given a `focus` control, only while that has the focus.
    void SetShortcuts(const QList<QKeySequence>& keys, QWidget* focus = nullptr);
};

// The desktop's keys for a standard command, or `otherwise` where the platform names none.
QList<QKeySequence> StandardKeys(QKeySequence::StandardKey command, const QKeySequence& otherwise);

// A PNG picture from the program's resources; on a screen of twice the density (or
// more), the one drawn for it, "name@2x.png", where there is one.
QImage LoadPicture(const QString& resource);

// A picture whose colour at the lower-left pixel is transparent.
class TImage : public QLabel {
public:
    explicit TImage(QWidget* parent = nullptr);
    // Shows the picture from `resource`; `stretch` scales it to the control.
    void LoadTransparent(const QString& resource, bool stretch);
    // The plain picture, without transparency, scaled to the control.
    void LoadStretched(const QString& resource);
};
