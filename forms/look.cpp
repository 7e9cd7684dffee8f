#include "forms/look.h"

#include "platform/forms.h"
#include "platform/stdctrls.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace {

// The contrast asked of the selection's colours (WCAG 2, level AAA): small text drawn on a
// coloured ground comes out with less contrast than its colours have (anti-aliasing).
constexpr double kSelectionContrast = 7.0;

} // namespace

void StyleBanner(QFrame* panel, QLabel* title, TImage* emblem)
{
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    panel->setPalette(white);
    panel->setAutoFillBackground(true);
    panel->setFont(PixelFont("Verdana", 11));
    title->setFont(PixelFont("Verdana", 13, true));
    emblem->LoadTransparent(QStringLiteral(":/res/emblem.png"), false);
}

void StyleLink(QLabel* link)
{
    link->setPalette(QPalette());  // the theme's colours, without the last call's
    QPalette palette = link->palette();
    const QColor ground = palette.color(link->backgroundRole());
    QColor colour(Qt::blue);
    if (ContrastRatio(colour, ground) < kReadableContrast)
        colour = ReadableOn(palette.color(QPalette::Link), ground, palette.color(QPalette::WindowText),
                            kReadableContrast);
    palette.setColor(QPalette::WindowText, colour);
    link->setPalette(palette);
}

void StyleSelection(QWidget* window)
{
    window->setPalette(QPalette());  // the theme's colours, without the last call's
    QPalette palette = window->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor text = palette.color(group, QPalette::HighlightedText);
        const QColor away = ContrastRatio(text, Qt::black) > ContrastRatio(text, Qt::white) ? Qt::black : Qt::white;
        palette.setColor(group, QPalette::Highlight, ReadableOn(palette.color(group, QPalette::Highlight), text, away,
                                                                kSelectionContrast));
    }
    window->setPalette(palette);
}

