// The page view: "about:" followed by HTML shows that HTML; a clicked link goes to the
// desktop's handler. Nothing is fetched from a network.
#pragma once

#include <QTextBrowser>
#include <QUrl>

class TWebBrowser : public QTextBrowser {
public:
    explicit TWebBrowser(QWidget* parent = nullptr);

    // Shows the page the URL holds; returns at once and reports nothing.
    void Navigate(const QString& url);
    // The URL last navigated to.
    QString LocationURL() const { return location_; }

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QString location_;
};
