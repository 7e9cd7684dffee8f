#include "webbrowser.h"

#include <QDesktopServices>

namespace {
const QString kAboutScheme = QStringLiteral("about:");
}

TWebBrowser::TWebBrowser(QWidget* parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTabChangesFocus(true);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& link) { QDesktopServices::openUrl(link); });
}

void TWebBrowser::Navigate(const QString& url)
{
    location_ = url;
    if (url.startsWith(kAboutScheme))
        setHtml(url.mid(kAboutScheme.size()));
    else
        clear();
}

QVariant TWebBrowser::loadResource(int type, const QUrl& name)
{
    // Pictures and style sheets that a page names are taken only from local files.
    if (!name.isLocalFile() && !name.isRelative())
        return {};
    return QTextBrowser::loadResource(type, name);
}
