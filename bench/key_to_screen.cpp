// A program's key-to-screen time under an X server: a key is sent to its window as the
// keyboard sends it (XTest), and the time runs until the window's content first changes
// on the server (XDamage), the picture the user sees. Keys go half a second apart, as a
// user reading each item would press them; the median and the slowest are reported.
// Run it with and without a screen reader to see what the reader costs the program.
// Usage: key_to_screen WINDOW-ID KEYS COUNT   e.g. key_to_screen 4194311 Down,Up 20
// (the keys named are sent in turn, so that a short list keeps changing)
// (DISPLAY must name an X server; the window must have the keyboard focus.)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/select.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the window's next damage, up to `limitMs`; false when none came.
bool awaitDamage(Display* display, int damageEvent, int limitMs)
{
    const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == damageEvent + XDamageNotify)
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
        if (left <= 0)
            return false;
        const int fd = ConnectionNumber(display);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
}

// Drops what is queued, and the damage the window holds.
void settle(Display* display, Damage damage)
{
    XDamageSubtract(display, damage, None, None);
    XSync(display, False);
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
    }
}

std::vector<std::string> split(const std::string& names)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t comma; (comma = names.find(',', start)) != std::string::npos; start = comma + 1)
        parts.push_back(names.substr(start, comma - start));
    parts.push_back(names.substr(start));
    return parts;
}

double percentile(std::vector<double> values, double part)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(part * double(values.size())))];
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: key_to_screen WINDOW-ID KEYS COUNT\n");
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    const int count = std::atoi(argv[3]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X server (DISPLAY)\n");
        return 2;
    }
    int damageEvent = 0, damageError = 0, xtest = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError)
        || !XTestQueryExtension(display, &xtest, &xtest, &major, &minor)) {
        std::fprintf(stderr, "the X server lacks DAMAGE or XTEST\n");
        return 2;
    }
    std::vector<KeyCode> keys;
    for (const std::string& name : split(argv[2])) {
        const KeySym symbol = XStringToKeysym(name.c_str());
        if (symbol == NoSymbol) {
            std::fprintf(stderr, "no key %s\n", name.c_str());
            return 2;
        }
        keys.push_back(XKeysymToKeycode(display, symbol));
    }
    const Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    std::vector<double> times;
    int unseen = 0;
    for (int i = 0; i < count; ++i) {
        settle(display, damage);
        const auto sent = Clock::now();
        const KeyCode key = keys[static_cast<size_t>(i) % keys.size()];
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        XFlush(display);
        if (awaitDamage(display, damageEvent, 5000))
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        else
            ++unseen;
        // Half a second between keys; what the program draws meanwhile is not counted.
        const auto next = sent + std::chrono::milliseconds(500);
        while (Clock::now() < next)
            awaitDamage(display, damageEvent, 50);
    }
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    if (times.empty()) {
        std::fprintf(stderr, "the window never changed after a key\n");
        return 1;
    }
    std::printf("keys %s to screen, %zu keys: median %.1f ms, 90th percentile %.1f ms, slowest %.1f ms%s\n", argv[2],
                times.size(), percentile(times, 0.5), percentile(times, 0.9), percentile(times, 1.0),
                unseen ? " (some keys changed nothing within 5 s)" : "");
    return 0;
}
