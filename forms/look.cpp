#include "forms/look.h"

#include "platform/forms.h"
#include "platform/stdctrls.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {

// The contrast asked of the selection's colours (WCAG 2, level AAA): small text drawn on a
// coloured ground comes out with less contrast than its colours have (anti-aliasing).
constexpr double kSelectionContrast = 7.0;

double relativeLuminance(const QColor& colour)
{
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// `colour`, or where it is hard to read on `ground`, the least blend of it with `towards`
// that reaches the `least` contrast.
QColor ReadableOn(const QColor& colour, const QColor& ground, const QColor& towards, double least)
{
    const QColor from = colour.toRgb();
    const QColor to = towards.toRgb();
    QColor mixed = from;
    constexpr int kSteps = 20;
    for (int step = 1; step <= kSteps && ContrastRatio(mixed, ground) < least; ++step) {
        const double part = double(step) / kSteps;
        mixed.setRgbF(float(from.redF() + (to.redF() - from.redF()) * part),
                      float(from.greenF() + (to.greenF() - from.greenF()) * part),
                      float(from.blueF() + (to.blueF() - from.blueF()) * part));
    }
    return mixed;
}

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
    QPalette palette = window->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor text = palette.color(group, QPalette::HighlightedText);
        const QColor away = ContrastRatio(text, Qt::black) > ContrastRatio(text, Qt::white) ? Qt::black : Qt::white;
        palette.setColor(group, QPalette::Highlight, ReadableOn(palette.color(group, QPalette::Highlight), text, away,
                                                                kSelectionContrast));
    }
    window->setPalette(palette);
}


double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
