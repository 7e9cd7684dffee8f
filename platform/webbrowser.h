// The page view: "about:" followed by HTML shows that HTML; a clicked link goes to the
// desktop's handler. Pictures and style sheets come from local regular files only, a
// relative one from the resource folder; nothing is fetched from a network.
// Like a web browser, it draws black on white unless the page says otherwise, whatever
// the desktop's theme; Tab into it selects its first link (Shift+Tab its last), Enter
// opens the selected link. Screen readers see a document whose links are links.
#pragma once

#include <QList>
#include <QTextBrowser>
#include <QUrl>
#include <string>

// A link of the page: where its text lies in the document, and its target.
struct PageLink {
    int start = 0;
    int end = 0;
    QString href;
    bool operator==(const PageLink& other) const
    {
        return start == other.start && end == other.end && href == other.href;
    }
};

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
    // Hands a link of the page to the desktop, as a click on it does.
    static void OpenLink(const QUrl& link);
    // The page's links in document order.
    QList<PageLink> Links() const;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // White ground, black text, whatever the theme.
    void SetPageColours();

    bool settingColours_ = false;
    QString location_;
    std::string resourceFolder_;
};
