#include "platform/webbrowser.h"

#include "platform/contrast.h"
#include "platform/files.h"

#include <QAccessible>
#include <QDesktopServices>
#include <QFile>
#include <QFocusEvent>
#include <QPainter>
#include <QTextBlock>

namespace {
const QString kAboutScheme = QStringLiteral("about:");
}

TWebBrowser::TWebBrowser(QWidget* parent) : QTextBrowser(parent)
{
    SetPageColours();
    // Links take the browsers' blue through the page's default style, which the
    // template's own style overrides (the HTML reader would take the application's link
    // colour).
    document()->setDefaultStyleSheet(QStringLiteral("a { color: #0000ff; }"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTabChangesFocus(true);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QTextBrowser::anchorClicked, this, &TWebBrowser::OpenLink);
}

void TWebBrowser::SetPageColours()
{
    // A page is drawn as a web browser draws it: the theme's colours would put the
    // template's dark text on a dark ground.
    QPalette page = palette();
    page.setColor(QPalette::Base, Qt::white);
    page.setColor(QPalette::Text, Qt::black);
    setPalette(page);
}

void TWebBrowser::changeEvent(QEvent* event)
{
    QTextBrowser::changeEvent(event);
    // A new style may give the page its own colours (a style sheet does): they are put
    // back. Setting them raises a palette change of its own, which needs nothing.
    const bool themeChanged = event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange;
    if (!themeChanged || settingColours_)
        return;
    settingColours_ = true;
    SetPageColours();
    settingColours_ = false;
}

void TWebBrowser::Navigate(const QString& url)
{
    location_ = url;
    if (url.startsWith(kAboutScheme))
        setHtml(url.mid(kAboutScheme.size()));
    else
        clear();
    // Screen readers ask again for the page's links.
    QAccessibleEvent changed(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&changed);
}

void TWebBrowser::OpenLink(const QUrl& link)
{
    QDesktopServices::openUrl(link);
}

QList<PageLink> TWebBrowser::Links() const
{
    QList<PageLink> links;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isAnchor() || format.anchorHref().isEmpty())
                continue;
            const int start = fragment.position();
            const int end = start + fragment.length();
            // A link whose text changes format part-way is one link still.
            if (!links.isEmpty() && links.last().end == start && links.last().href == format.anchorHref())
                links.last().end = end;
            else
                links.append({start, end, format.anchorHref()});
        }
    }
    return links;
}

QVariant TWebBrowser::loadResource(int, const QUrl& name)
{
    // A refusal is an empty picture, not a null answer: on a null one the document goes
    // looking for the file itself, relative to the working directory.
    const QVariant refused = QByteArray();
    std::string path;
    if (name.isRelative() && name.host().isEmpty())
        path = resourceFolder_ + QFile::encodeName(name.path()).toStdString();
    else if (name.isLocalFile())
        path = QFile::encodeName(name.toLocalFile()).toStdString();
    else
        return refused;
    QByteArray content;
    if (ReadRegularFile(path, content) != FileRead::Read)
        return refused;
    return content;
}

void TWebBrowser::focusInEvent(QFocusEvent* event)
{
    QTextBrowser::focusInEvent(event);
    // As in a browser, Tab lands on the page's first link and Shift+Tab on its last.
    const bool forward = event->reason() == Qt::TabFocusReason;
    if ((forward || event->reason() == Qt::BacktabFocusReason) && !Links().isEmpty()) {
        QTextCursor from = textCursor();
        from.movePosition(forward ? QTextCursor::Start : QTextCursor::End);
        setTextCursor(from);
        QTextBrowser::focusNextPrevChild(forward);
    }
    viewport()->update();
}

void TWebBrowser::focusOutEvent(QFocusEvent* event)
{
    QTextBrowser::focusOutEvent(event);
    viewport()->update();
}

void TWebBrowser::paintEvent(QPaintEvent* event)
{
    QTextBrowser::paintEvent(event);
    if (!hasFocus())
        return;
    // The page shows that it has the focus, with or without a link selected: a line in the
    // selection colour around it, made to stand out from the white page and the window
    // around it, which leaves the page itself white.
    QPainter painter(viewport());
    painter.setPen(MarkColour(palette().color(QPalette::Highlight), {Qt::white, palette().color(QPalette::Window)}));
    painter.drawRect(viewport()->rect().adjusted(0, 0, -1, -1));
}
