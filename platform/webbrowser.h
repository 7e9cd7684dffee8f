// The page view: "about:" followed by HTML shows that HTML; a clicked link goes to the
// desktop's handler. Pictures and style sheets come from local regular files only, a
// relative one from the resource folder; nothing is fetched from a network.
#pragma once

#include <QTextBrowser>
#include <QUrl>
#include <string>

class TWebBrowser : public QTextBrowser {
public:
    explicit TWebBrowser(QWidget* parent = nullptr);

    // Shows the page the URL holds; returns at once and reports nothing.
    void Navigate(const QString& url);
    // The URL last navigated to.
    QString LocationURL() const { return location_; }
    // Where the pages' relative pictures and style sheets are found: a folder's path as
    // bytes, ending in "/".
    void SetResourceFolder(std::string folder) { resourceFolder_ = std::move(folder); }

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QString location_;
    std::string resourceFolder_;
};
