/*
 * Builds the descriptions that Qt hands to screen readers for four kinds of control: the page
 * view, the focusable label, the window and the list box. InstallAccessibles registers factory,
 * which picks the description by the object's real type. Links and list items are no widgets, so
 * their owners make interfaces for them on demand, register them with Qt's accessibility cache and
 * keep only the ids, which they must delete themselves. A bus object placed in front of Qt's
 * bridge adds the attributes of list items; it is put there from the event loop after
 * accessibility has become active.
 */
#include "platform/accessible.h"

#include "platform/application.h"
#include "platform/forms.h"
#include "platform/stdctrls.h"
#include "platform/webbrowser.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QItemSelectionModel>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <map>
#include <vector>

namespace {

// A rectangle of the page's text in screen coordinates.
QRect onScreen(const TWebBrowser* view, QRect inViewport)
{
    // cursorRect and visualRect answer in the viewport's coordinates, so the mapping starts from
    // the viewport and not from the view. Only the corner moves; the size stays.
    inViewport.moveTopLeft(view->viewport()->mapToGlobal(inViewport.topLeft()));
    return inViewport;
}

QRect textRect(const TWebBrowser* view, int position)
{
    // A cursor of its own, so that measuring a position moves neither the user's caret nor the
    // selection. The position must lie within the document; callers with an offset from outside
    // clamp it first.
    QTextCursor at(view->document());
    at.setPosition(position);
    return view->cursorRect(at);
}

// The document's text with paragraph, line, table and frame marks as line ends, one
// character for one, so that offsets stay the document's positions.
QString plainText(const TWebBrowser* view)
{
    return view->document()->toPlainText();
}

// A part of a widget that is no widget of its own (a link of the page, an item of a
// list): no children and no relations, the owner's window, the owner as its parent. The
// parts differ only in what they say of themselves.
template <class Owner>
class PartAccessible : public QAccessibleInterface {
public:
    explicit PartAccessible(Owner* owner) : owner_(owner) {}

    bool isValid() const override { return !owner_.isNull(); }
    // No QObject stands behind a part, so Qt cannot find its interface through an object. The
    // owner therefore registers the part and reaches it again by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return owner_ ? owner_->window()->windowHandle() : nullptr; }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override
    {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(owner_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}

protected:
    Owner* owner() const { return owner_.data(); }

private:
    // Turns null when the owner is destroyed. A part may still be in Qt's cache then, so whatever
    // uses the owner checks it first.
    QPointer<Owner> owner_;
};

// One link of the page, kept as a copy of its PageLink. It is not updated when the page changes:
// PageAccessible::links() throws it away and makes a new one.
class LinkAccessible : public PartAccessible<TWebBrowser>, public QAccessibleActionInterface {
public:
    LinkAccessible(TWebBrowser* view, PageLink link) : PartAccessible(view), link_(std::move(link)) {}

    QString text(QAccessible::Text t) const override
    {
        if (!view())
            return {};
        if (t == QAccessible::Name)
            return plainText(view()).mid(link_.start, link_.end - link_.start).trimmed();
        if (t == QAccessible::Description)
            return link_.href;
        return {};
    }
    QRect rect() const override
    {
        if (!view())
            return {};
        // Joins the caret rectangles at both ends of the link. For a link on one line that is the
        // span of its text; for one that wraps, the rectangle reaches from the first line down to
        // the last.
        return onScreen(view(), textRect(view(), link_.start).united(textRect(view(), link_.end)));
    }
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.focusable = true;
        state.linked = true;
        state.readOnly = true;
        if (view()) {
            const QTextCursor selected = view()->textCursor();
            // The keyboard focus stays with the view; a link counts as focused when the selection
            // covers exactly its text. For a link from 10 to 14, a selection of 10 to 14 does, one
            // of 10 to 12 does not.
            state.focused = view()->hasFocus() && selected.selectionStart() == link_.start
                && selected.selectionEnd() == link_.end;
            state.invisible = !view()->isVisible();
        }
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast to the base is needed because the caller gets a void*: the action interface is
        // a second base with its own address inside the object, and a bare `this` would be read as
        // the wrong type.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override
    {
        // Does nothing once the view is gone, or for an action other than the press that
        // actionNames offers.
        if (view() && name == pressAction())
            TWebBrowser::OpenLink(QUrl(link_.href));
    }

    const PageLink& link() const { return link_; }

private:
    TWebBrowser* view() const { return owner(); }

    PageLink link_;
};

// The page as a document: its children are its links, and its text interface works in document
// positions, the same numbers that plainText, the cursor and PageLink use.
class PageAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PageAccessible(TWebBrowser* view) : QAccessibleWidget(view, QAccessible::Document) {}
    // The link interfaces sit in Qt's cache under their own ids and do not go with this object by
    // themselves.
    ~PageAccessible() override { dropLinks(); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        // The base class offers interfaces of its own, the actions among them, so other types must
        // be passed on to it.
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        return state;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return plainText(view());
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return int(links().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const auto& all = links();
        // links() may renew the children when the page has changed, so a child pointer should not
        // be kept across a change of the page. An index out of range gives null.
        return index >= 0 && index < int(all.size()) ? QAccessible::accessibleInterface(all[size_t(index)]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto& all = links();
        for (size_t i = 0; i < all.size(); ++i) {
            // Comparing pointers is enough, since the cache returns the same interface for an id
            // as long as it is registered. A child that belongs to another object gives -1.
            if (QAccessible::accessibleInterface(all[i]) == child)
                return int(i);
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            // The point and the links' rectangles are both in screen coordinates. Where rectangles
            // overlap, the first link in the page's order is taken.
            if (child(i)->rect().contains(x, y))
                return child(i);
        }
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        for (int i = 0; i < childCount(); ++i) {
            if (child(i)->state().focused)
                return child(i);
        }
        return nullptr;
    }

    // The text.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        const QTextCursor cursor = view()->textCursor();
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && cursor.hasSelection()) {
            *startOffset = cursor.selectionStart();
            *endOffset = cursor.selectionEnd();
        }
    }
    int selectionCount() const override { return view()->textCursor().hasSelection() ? 1 : 0; }
    // A text cursor holds a single selection, so adding one replaces the one that was there.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override
    {
        // textCursor() returns a copy; the view changes only when the copy is set back. Clearing
        // the selection leaves the caret where it was.
        QTextCursor cursor = view()->textCursor();
        cursor.clearSelection();
        view()->setTextCursor(cursor);
    }
    void setSelection(int, int startOffset, int endOffset) override
    {
        QTextCursor cursor(view()->document());
        // The first call moves anchor and caret together, the second moves the caret alone:
        // offsets 5 and 9 select the characters 5 to 8 with the caret at 9. Equal offsets select
        // nothing, which is how setCursorPosition uses this.
        cursor.setPosition(clamped(startOffset));
        cursor.setPosition(clamped(endOffset), QTextCursor::KeepAnchor);
        view()->setTextCursor(cursor);
    }
    int cursorPosition() const override { return view()->textCursor().position(); }
    void setCursorPosition(int position) override { setSelection(0, position, position); }
    QString text(int startOffset, int endOffset) const override
    {
        return plainText(view()).mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(plainText(view()).size()); }
    QRect characterRect(int offset) const override
    {
        const QRect left = textRect(view(), clamped(offset));
        const QRect right = textRect(view(), clamped(offset + 1));
        QRect glyph = left;
        // The glyph spans from its own caret position to the next: carets at x 20 and 28 give a
        // rectangle from 20 to 28. At the end of a line the next caret is on another line, and at
        // the end of the text both are the same; the narrow caret rectangle then stands as it is.
        if (right.top() == left.top() && right.left() > left.left())
            glyph.setRight(right.left());
        return onScreen(view(), glyph);
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return view()->cursorForPosition(view()->viewport()->mapFromGlobal(point)).position();
    }
    void scrollToSubstring(int startIndex, int) override
    {
        QScrollBar* bar = view()->verticalScrollBar();
        // textRect measures from the top of the viewport, so its top is the distance to scroll:
        // with the bar at 400 and the text 250 below the top edge, the bar goes to 650. Text above
        // the edge has a negative top and scrolls back. The bar keeps the value within its range.
        bar->setValue(bar->value() + textRect(view(), clamped(startIndex)).top());
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = offset;
        *endOffset = offset;
        return {};
    }

private:
    TWebBrowser* view() const { return static_cast<TWebBrowser*>(widget()); }
    // The upper bound is the character count itself, not one less: the caret may stand behind the
    // last character.
    int clamped(int offset) const { return std::clamp(offset, 0, characterCount()); }

    // The link children, made again when the page has changed.
    const std::vector<QAccessible::Id>& links() const
    {
        const QList<PageLink> now = view()->Links();
        // The sizes are compared first, so that the loop below never reads past the known ids. An
        // unchanged page keeps its interfaces, and with them the ids a reader already holds.
        bool same = now.size() == qsizetype(linkIds_.size());
        for (qsizetype i = 0; same && i < now.size(); ++i) {
            const auto* known = static_cast<LinkAccessible*>(QAccessible::accessibleInterface(linkIds_[size_t(i)]));
            // An id whose interface is gone from the cache counts as a change too. One difference
            // is enough to renew the whole set.
            same = known && known->link() == now[i];
        }
        if (!same) {
            dropLinks();
            // Registering hands the interface to Qt's cache, which owns it until
            // deleteAccessibleInterface; only the id is kept here.
            for (const PageLink& link : now)
                linkIds_.push_back(QAccessible::registerAccessibleInterface(new LinkAccessible(view(), link)));
        }
        return linkIds_;
    }
    void dropLinks() const
    {
        for (const QAccessible::Id id : linkIds_)
            QAccessible::deleteAccessibleInterface(id);
        // Without this the next comparison would look up ids that have been deleted.
        linkIds_.clear();
    }

    // Mutable because Qt asks for children through const methods, and the set is brought up to
    // date within them.
    mutable std::vector<QAccessible::Id> linkIds_;
};

// No interface_cast is needed here: QAccessibleWidget already offers the action interface, and
// these overrides only replace its answers.
class LinkLabelAccessible : public QAccessibleWidget {
public:
    explicit LinkLabelAccessible(TLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<TLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        // Emits the label's own Click signal, so a press by a reader runs the handlers connected
        // to it.
        if (name == pressAction())
            emit static_cast<TLabel*>(widget())->Click();
    }
};

// A window: the program's main window is its frame (readers announce a frame by its title
// alone, where they read out every text of a dialog), the others dialogs.
class FormAccessible : public QAccessibleWidget {
public:
    explicit FormAccessible(TForm* form) : QAccessibleWidget(form, QAccessible::Dialog) {}

    QAccessible::Role role() const override
    {
        // Decided at each call and not in the constructor: TApplication::Adopt sets MainForm only
        // after the form has been built, and an interface may exist before that.
        return Application && Application->MainForm == widget() ? QAccessible::Window : QAccessible::Dialog;
    }
};

// An item of a list box, known by its row: its name is the text the row shows.
class ListItemAccessible : public PartAccessible<TListBox>, public QAccessibleTableCellInterface {
public:
    // Only the row number is kept; text, place and state are looked up when asked for. After a
    // change in the list the same object therefore speaks for whatever now stands in that row.
    ListItemAccessible(TListBox* list, int row) : PartAccessible(list), row_(row) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }

    // A cell of the list as a table of one column: its row in the whole list.
    bool isSelected() const override { return isValid() && list()->selectionModel()->isSelected(item()); }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    int row() const { return row_; }

    // The base check comes first because list() is null once the list box is gone. In a list cut
    // down to 9 items, row 8 is valid and row 9 no longer is.
    bool isValid() const override { return PartAccessible::isValid() && row_ < list()->count(); }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? item().data().toString() : QString();
    }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        QRect shown = list()->visualRect(item());
        shown.moveTopLeft(list()->viewport()->mapToGlobal(shown.topLeft()));
        return shown;
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    // Its place in the whole list, "5 of 800", as AT-SPI names it (posinset counts from 1):
    // a reader meets only the items on screen as the list's children.
    std::map<QString, QString> attributes() const
    {
        if (!isValid())
            return {};
        // Row 4 of 800 gives posinset 5 and setsize 800. AttributesOnTheBus::handleMessage puts
        // these pairs into its reply.
        return {{QStringLiteral("posinset"), QString::number(row_ + 1)},
                {QStringLiteral("setsize"), QString::number(list()->count())}};
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.selectable = true;
        state.focusable = true;
        // The lines below need the list and an existing row, so an item that has lost either
        // reports itself as invisible and stops here.
        if (!isValid()) {
            state.invisible = true;
            return state;
        }
        state.selected = list()->selectionModel()->isSelected(item());
        state.focused = list()->hasFocus() && list()->currentIndex() == item();
        state.invisible = !list()->isVisible();
        // With 20 as the first row shown and 10 rows shown, rows 20 to 29 are on screen; 19 and 30
        // are not.
        state.offscreen = row_ < list()->FirstShown() || row_ >= list()->FirstShown() + list()->CountShown();
        return state;
    }

private:
    TListBox* list() const { return owner(); }
    QModelIndex item() const { return list()->model()->index(row_, 0); }

    int row_;
};

// A list box, whose children are the items on screen: the first shown is child 0. A
// reader that walks a window's objects meets a screenful of items, whatever the list's
// length; the items off screen come into reach as the list scrolls.
//
// As a table of one column, it tells its whole length (the rows), and reaches any item by
// its row, without walking its children.
class ListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ListAccessible(TListBox* list) : QAccessibleWidget(list, QAccessible::List) {}
    ~ListAccessible() override
    {
        for (const auto& [row, id] : items_)
            QAccessible::deleteAccessibleInterface(id);
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The table.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override
    {
        // Unlike child(), this takes a row of the whole list, so it also reaches items that are
        // scrolled away.
        return row >= 0 && row < rowCount() && column == 0 ? itemAt(row) : nullptr;
    }
    int selectedCellCount() const override { return selectedRowCount(); }
    QList<QAccessibleInterface*> selectedCells() const override
    {
        QList<QAccessibleInterface*> cells;
        for (const int row : selectedRows())
            cells << itemAt(row);
        return cells;
    }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return list()->ItemIndex() == -1 ? 0 : 1; }
    int columnCount() const override { return 1; }
    int rowCount() const override { return list()->count(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override
    {
        return list()->ItemIndex() == -1 ? QList<int>() : QList<int>{list()->ItemIndex()};
    }
    bool isColumnSelected(int) const override { return false; }
    // ItemIndex is -1 when nothing is selected; without the first test, row -1 would then count as
    // selected.
    bool isRowSelected(int row) const override { return row != -1 && row == list()->ItemIndex(); }
    // Selecting is the user's: a reader moves the focus as the keys do.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

    int childCount() const override { return list()->CountShown(); }
    QAccessibleInterface* child(int index) const override
    {
        // A child's index counts from the first row shown: with row 20 at the top, child 3 is row
        // 23. The same index means another item after scrolling.
        return index >= 0 && index < childCount() ? itemAt(list()->FirstShown() + index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* item = dynamic_cast<const ListItemAccessible*>(child);
        // The reverse of child(): with row 20 at the top, row 23 gives 3, and row 15 gives -5,
        // which is answered as -1. An interface that is no list item gives -1 too.
        const int index = item ? item->row() - list()->FirstShown() : -1;
        return index >= 0 && index < childCount() ? index : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QModelIndex under = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return under.isValid() ? itemAt(under.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = list()->currentIndex();
        // A current item that has scrolled out of sight is no child at the moment, so shownItem
        // gives null for it.
        return list()->hasFocus() && current.isValid() ? shownItem(current.row()) : nullptr;
    }

private:
    TListBox* list() const { return static_cast<TListBox*>(widget()); }

    QAccessibleInterface* shownItem(int row) const { return child(row - list()->FirstShown()); }

    // The item's interface, made at its first use and kept while it is on screen: a reader
    // knows an item by it. Those scrolled away are let go once they outnumber those shown.
    QAccessibleInterface* itemAt(int row) const
    {
        if (const auto known = items_.find(row); known != items_.end())
            return QAccessible::accessibleInterface(known->second);
        // With 10 rows shown the limit is 4 * 16 = 64 items, with 30 shown it is 120. Clearing
        // comes before the new item is made, because cellAt may ask for a row off screen, which
        // would be dropped at once otherwise. An item off screen is thus good only until a later
        // call clears it.
        if (items_.size() > size_t(4 * std::max(childCount(), 16)))
            dropItemsOffScreen();
        const QAccessible::Id id = QAccessible::registerAccessibleInterface(new ListItemAccessible(list(), row));
        items_.emplace(row, id);
        return QAccessible::accessibleInterface(id);
    }
    void dropItemsOffScreen() const
    {
        const int first = list()->FirstShown();
        const int last = first + childCount();
        for (auto it = items_.begin(); it != items_.end();) {
            if (it->first < first || it->first >= last) {
                // The interface is deleted before its entry, since the id is read from the entry;
                // erase then gives the next one to look at.
                QAccessible::deleteAccessibleInterface(it->second);
                it = items_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // The registered items by row. Mutable, as the const queries of Qt fill and thin it.
    mutable std::map<int, QAccessible::Id> items_;
};

// The objects' attributes on the accessibility bus (AT-SPI's Accessible.GetAttributes),
// where Qt's bridge answers every object with none: this stands before the bridge on
// the bus, answers for the list's items, and hands every other call to the bridge.
class AttributesOnTheBus : public QDBusVirtualObject {
public:
    explicit AttributesOnTheBus(QDBusVirtualObject* bridge) : bridge_(bridge) {}

    QString introspect(const QString& path) const override { return bridge_ ? bridge_->introspect(path) : QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() == QLatin1String("org.a11y.atspi.Accessible")
            && message.member() == QLatin1String("GetAttributes")) {
            // The bridge names an object by its id, last in the path.
            const QAccessible::Id id = message.path().section(QLatin1Char('/'), -1).toUInt();
            // A path ending in "/90" gives id 90; one that does not end in a number gives 0. When
            // the id leads to no list item, the cast yields null and the call goes on to the
            // bridge.
            if (const auto* item = dynamic_cast<const ListItemAccessible*>(QAccessible::accessibleInterface(id))) {
                // The pairs are copied into a QMap because that is the type registered with Qt
                // D-Bus below; the reply cannot carry a type it does not know.
                QMap<QString, QString> attributes;
                for (const auto& [key, value] : item->attributes())
                    attributes.insert(key, value);
                return connection.send(message.createReply(QVariant::fromValue(attributes)));
            }
        }
        // False tells Qt D-Bus that the call was not handled, which is also the answer once the
        // bridge is gone.
        return bridge_ && bridge_->handleMessage(message, connection);
    }

    // Puts itself before Qt's bridge once the bridge is on the bus (it connects after the
    // program has started, when a reader asks for it).
    static void StandBeforeTheBridge(int triesLeft = 50)
    {
        static const QString kPath = QStringLiteral("/org/a11y/atspi/accessible");
        // Attaches to the connection of this name if there is one and opens none itself, so
        // isConnected() is false until the bridge has made it.
        QDBusConnection bus(QStringLiteral("a11y"));
        auto* bridge = qobject_cast<QDBusVirtualObject*>(bus.isConnected() ? bus.objectRegisteredAt(kPath) : nullptr);
        if (!bridge) {
            // After the first look come up to 50 more, 100 ms apart, about five seconds in all;
            // then it gives up and the bridge goes on alone. With the application object as
            // context, a waiting timer is dropped when that object goes.
            if (triesLeft > 0)
                QTimer::singleShot(100, QCoreApplication::instance(), [triesLeft] { StandBeforeTheBridge(triesLeft - 1); });
            return;
        }
        // Accessibility can be switched on more than once; this keeps a second object from being
        // put in front of the first.
        if (dynamic_cast<AttributesOnTheBus*>(bridge))
            return;
        qDBusRegisterMetaType<QMap<QString, QString>>();
        auto* before = new AttributesOnTheBus(bridge);
        // The bridge owns the object in front of it, so the two go together.
        before->setParent(bridge);
        // The path must be free before it can be registered again. SubPath is needed because the
        // objects' own paths lie below this one, with their ids as the last part.
        bus.unregisterObject(kPath);
        bus.registerVirtualObject(kPath, before, QDBusConnection::SubPath);
    }

private:
    QPointer<QDBusVirtualObject> bridge_;
};

class BusWatcher : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override
    {
        // The timer lets the running notification finish, and the search for the bridge starts
        // from the event loop.
        if (active)
            QTimer::singleShot(0, QCoreApplication::instance(), [] { AttributesOnTheBus::StandBeforeTheBridge(); });
    }
};

// The object's type decides, not the class name Qt passes. Null leaves the object to Qt's other
// factories and its own descriptions.
QAccessibleInterface* factory(const QString&, QObject* object)
{
    if (auto* view = dynamic_cast<TWebBrowser*>(object))
        return new PageAccessible(view);
    if (auto* form = dynamic_cast<TForm*>(object))
        return new FormAccessible(form);
    if (auto* list = dynamic_cast<TListBox*>(object))
        return new ListAccessible(list);
    // Only a label reached with the Tab key is described as a link. The policy is read when the
    // interface is made, so it must be set before a reader first asks for the label.
    if (auto* label = dynamic_cast<TLabel*>(object); label && (label->focusPolicy() & Qt::TabFocus))
        return new LinkLabelAccessible(label);
    return nullptr;
}

} // namespace

// The static local runs the registration once, however often this is called.
void InstallAccessibles()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        // Qt keeps only the pointer to the observer, so it must outlive this call.
        static BusWatcher watcher;
        QAccessible::installActivationObserver(&watcher);
        // An observer hears of changes only; if accessibility is active already, it has to be told
        // here.
        if (QAccessible::isActive())
            watcher.accessibilityActiveChanged(true);
        return true;
    }();
    (void)installed;
}
