// A program's key-to-screen time under an X server: a key is sent to its window as the
// keyboard sends it (XTest), and the time runs until the window's content first changes
// on the server (XDamage), the picture the user sees. Keys go half a second apart, as a
// user reading each item would press them; the median and the slowest are reported.
// Run it with and without a screen reader to see what the reader costs the program.
// Given the program's process, it also takes the processor time the process spends on
// each key, user and system, from the key until it is idle again (no processor time for
// a second: longer than the book watcher's pause, so that its work is counted), the
// next key sent only then: what the key costs the user's machine, all of it.
// Usage: key_to_screen WINDOW-ID KEYS COUNT [PID]   e.g. key_to_screen 4194311 Down,Up 20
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
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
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

// The processor time the process has taken so far, all its threads, user and system, in
// milliseconds; negative when it cannot be read (the process ended).
double cpuMilliseconds(clockid_t clock)
{
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        return -1;
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Waits until the process has taken no processor time for `quietMs`, up to `limitMs`;
// answers its processor time when it last worked.
double awaitIdle(clockid_t clock, int quietMs, int limitMs)
{
    const auto start = Clock::now();
    double last = cpuMilliseconds(clock);
    auto changed = Clock::now();
    while (Clock::now() - changed < std::chrono::milliseconds(quietMs)
           && Clock::now() - start < std::chrono::milliseconds(limitMs)) {
        usleep(2000);
        const double now = cpuMilliseconds(clock);
        if (now != last) {
            last = now;
            changed = Clock::now();
        }
    }
    return last;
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
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: key_to_screen WINDOW-ID KEYS COUNT [PID]\n");
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    const int count = std::atoi(argv[3]);
    clockid_t process{};
    const bool paid = argc == 5;
    if (paid && clock_getcpuclockid(static_cast<pid_t>(std::atol(argv[4])), &process) != 0) {
        std::fprintf(stderr, "no process %s\n", argv[4]);
        return 2;
    }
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
    std::vector<double> times, cpu;
    int unseen = 0;
    for (int i = 0; i < count; ++i) {
        settle(display, damage);
        // A dialog's blinking cursor wakes the program twice a second.
        if (paid)
            awaitIdle(process, 300, 5000);
        const double before = paid ? cpuMilliseconds(process) : 0;
        const auto sent = Clock::now();
        const KeyCode key = keys[static_cast<size_t>(i) % keys.size()];
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        XFlush(display);
        if (awaitDamage(display, damageEvent, 5000))
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        else
            ++unseen;
        if (paid) {
            cpu.push_back(awaitIdle(process, 1000, 20000) - before);
            continue;
        }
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
    if (paid)
        std::printf("processor time from the key to idle, %zu keys: median %.1f ms, slowest %.1f ms\n", cpu.size(),
                    percentile(cpu, 0.5), percentile(cpu, 1.0));
    return 0;
}
