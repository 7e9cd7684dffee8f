/*
 * Measures contrast as a ratio of relative luminances, and adjusts colours that fall short of a
 * wanted ratio. ReadableOn and MarkColour both blend in twentieths, measure again after each step
 * and stop at the first blend that passes. No state is kept between calls.
 */
#include "platform/contrast.h"

#include <algorithm>
#include <cmath>

namespace {

double relativeLuminance(const QColor& colour)
{
    // Undoes the sRGB curve, since luminance sums linear light; the weights below add up to 1, so
    // white gives 1 and black 0.
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

QColor blend(const QColor& from, const QColor& to, double part)
{
    QColor mixed;
    mixed.setRgbF(float(from.redF() + (to.redF() - from.redF()) * part),
                  float(from.greenF() + (to.greenF() - from.greenF()) * part),
                  float(from.blueF() + (to.blueF() - from.blueF()) * part));
    return mixed;
}

double leastContrast(const QColor& colour, std::initializer_list<QColor> grounds)
{
    // No ratio exceeds 21, so an empty list of grounds gives 21 and leaves a preferred mark colour
    // unchanged.
    double least = 21;
    for (const QColor& ground : grounds)
        least = std::min(least, ContrastRatio(colour, ground));
    return least;
}

} // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& colour, const QColor& ground, const QColor& towards, double least)
{
    const QColor from = colour.toRgb();
    const QColor to = towards.toRgb();
    QColor mixed = from;
    constexpr int kSteps = 20;
    // Each step blends from the original colour, not from the last mix: step 5 is a quarter of the
    // way, and step 20 reaches `to`, which is returned even if it misses `least`.
    for (int step = 1; step <= kSteps && ContrastRatio(mixed, ground) < least; ++step)
        mixed = blend(from, to, double(step) / kSteps);
    return mixed;
}

QColor MarkColour(const QColor& preferred, std::initializer_list<QColor> grounds)
{
    const QColor from = preferred.toRgb();
    const QColor towards = leastContrast(Qt::black, grounds) >= leastContrast(Qt::white, grounds) ? QColor(Qt::black)
                                                                                                    : QColor(Qt::white);
    QColor mixed = from;
    constexpr int kSteps = 20;
    for (int step = 1; step <= kSteps && leastContrast(mixed, grounds) < kMarkContrast; ++step)
        mixed = blend(from, towards, double(step) / kSteps);
    return mixed;
}
