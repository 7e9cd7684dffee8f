// Start-up of Penwick against the floor program, under an X server: the time from
// launch until the main window is mapped, and the resident memory then. The two are
// run alternately, in many pairs; the median of the per-pair ratios is reported.
// Usage: startup PENWICK FLOOR [PAIRS [NAME NAME]]   (DISPLAY must name an X server)
// The two names label the programs in the report (default: penwick, floor).
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Start {
    double milliseconds = 0;
    double cpuMilliseconds = 0;  // the process's processor time, user and system, by then
    long rssKiB = 0;
    long peakKiB = 0;
};

// A line of /proc/PID/status, in KiB: "VmRSS:" now, "VmHWM:" at the peak.
long statusKiB(pid_t pid, const std::string& wanted)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == wanted) {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// The processor time a process has taken, user and system, from /proc/PID/stat.
double cpuMilliseconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command's name, which ends at the last ")": state is the
    // third field, utime and stime the 14th and 15th.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14)
            ticks += std::stod(field);
    }
    return 1000.0 * ticks / double(sysconf(_SC_CLK_TCK));
}

// Launches `program`, waits for its first top-level window to be mapped, then lets it
// settle, reads its memory and ends it.
Start measure(Display* display, const std::string& program)
{
    XSync(display, True);  // drop events of earlier runs
    const auto begin = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Start start;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) {
            start.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            start.cpuMilliseconds = cpuMilliseconds(pid);
            break;
        }
    }
    usleep(300 * 1000);
    start.rssKiB = statusKiB(pid, "VmRSS:");
    start.peakKiB = statusKiB(pid, "VmHWM:");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return start;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup PENWICK FLOOR [PAIRS]\n");
        return 2;
    }
    const std::string penwick = argv[1];
    const std::string floor = argv[2];
    const int pairs = argc > 3 ? std::atoi(argv[3]) : 40;
    const char* const first = argc > 5 ? argv[4] : "penwick";
    const char* const second = argc > 5 ? argv[5] : "floor";
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X server (DISPLAY)\n");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    std::vector<double> penwickCpu, floorCpu;
    std::vector<double> timeRatios, memoryRatios, penwickMs, floorMs, penwickKiB, floorKiB, penwickPeak, floorPeak;
    measure(display, floor);  // warm the file cache for both
    measure(display, penwick);
    for (int i = 0; i < pairs; ++i) {
        // Alternate which one goes first, so that neither always follows the other.
        const bool floorFirst = i % 2 == 0;
        const Start a = measure(display, floorFirst ? floor : penwick);
        const Start b = measure(display, floorFirst ? penwick : floor);
        const Start& p = floorFirst ? b : a;
        const Start& f = floorFirst ? a : b;
        timeRatios.push_back(p.milliseconds / f.milliseconds);
        memoryRatios.push_back(double(p.rssKiB) / double(f.rssKiB));
        penwickCpu.push_back(p.cpuMilliseconds);
        floorCpu.push_back(f.cpuMilliseconds);
        penwickMs.push_back(p.milliseconds);
        floorMs.push_back(f.milliseconds);
        penwickKiB.push_back(double(p.rssKiB));
        floorKiB.push_back(double(f.rssKiB));
        penwickPeak.push_back(double(p.peakKiB));
        floorPeak.push_back(double(f.peakKiB));
    }
    std::printf("pairs: %d\n", pairs);
    std::printf("start-up to the window mapped, median: %s %.1f ms, %s %.1f ms; median ratio %.3f\n", first,
                median(penwickMs), second, median(floorMs), median(timeRatios));
    std::printf("processor time to the window mapped, median: %s %.0f ms, %s %.0f ms\n", first,
                median(penwickCpu), second, median(floorCpu));
    std::printf("resident memory then, median: %s %.0f KiB, %s %.0f KiB; median ratio %.3f\n", first,
                median(penwickKiB), second, median(floorKiB), median(memoryRatios));
    std::printf("peak resident memory, median: %s %.0f KiB, %s %.0f KiB\n", first, median(penwickPeak), second,
                median(floorPeak));
    XCloseDisplay(display);
    return 0;
}
