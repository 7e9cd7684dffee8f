#include "platform/webbrowser.h"

#include "platform/files.h"

#include <QDesktopServices>
#include <QFile>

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
