#include "cli/password.h"

#include "cli/output.h"
#include "platform/files.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace cli {

namespace {

// The terminal's foreground, handed to a command in a process group of its own while it
// runs, as a shell hands it to a job: the command may ask a passphrase there, and the
// whole group can be stopped. Nothing is handed when this program is not in the
// terminal's foreground (or has no terminal).
class TerminalHandedTo {
public:
    explicit TerminalHandedTo(pid_t group) : tty_(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY))
    {
        handed_ = tty_.fd() >= 0 && ::tcgetpgrp(tty_.fd()) == ::getpgrp() && ::tcsetpgrp(tty_.fd(), group) == 0;
    }
    ~TerminalHandedTo()
    {
        if (!handed_)
            return;
        // Taking it back from the background would stop this program without this.
        struct sigaction ignore {}, saved {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGTTOU, &ignore, &saved);
        ::tcsetpgrp(tty_.fd(), ::getpgrp());
        ::sigaction(SIGTTOU, &saved, nullptr);
    }
    TerminalHandedTo(const TerminalHandedTo&) = delete;
    TerminalHandedTo& operator=(const TerminalHandedTo&) = delete;

private:
    Descriptor tty_;
    bool handed_ = false;
};

// The first line of the user's password command's output, without its line end: a
// password store's first line, taken once the command has ended (what it left running
// is not waited for). The command is run by the shell, with the terminal for a
// passphrase prompt; one that does not end within `timeoutMs` is stopped, with all it
// started.
std::string passwordFromCommand(const std::string& command, int timeoutMs)
{
    // A command that pours out output without end is read on, but only this much kept.
    constexpr size_t kKept = 64 * 1024;
    std::fflush(stdout);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        fail("Unable to run the password command: " + std::string(std::strerror(errno)) + ".");
    const Descriptor reading(out[0]);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], STDOUT_FILENO);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(out[1]);
    if (child < 0)
        fail("Unable to run the password command: " + std::string(std::strerror(forkError)) + ".");
    ::setpgid(child, child);  // as the child does: whichever comes first
    std::string output;
    int status = 0;
    bool ended = false;
    {
        const TerminalHandedTo terminal(child);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        const auto left = [&deadline] {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                 - std::chrono::steady_clock::now());
            return static_cast<int>(std::max<long long>(0, ms.count()));
        };
        // Read until the output ends, or until the command has ended and given its first
        // line: something it started in the background may hold the output open long after.
        constexpr int kCheckMs = 20;
        bool open = true;
        while (open && left() > 0 && !(ended && output.find('\n') != std::string::npos)) {
            pollfd ready{reading.fd(), POLLIN, 0};
            const int polled = ::poll(&ready, 1, ended ? left() : std::min(left(), kCheckMs));
            ended = ended || ::waitpid(child, &status, WNOHANG) == child;
            if (polled <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = ::read(reading.fd(), chunk, sizeof chunk);
            if (got > 0)
                output.append(chunk, std::min(static_cast<size_t>(got), kKept - std::min(kKept, output.size())));
            else if (got == 0 || errno != EINTR)
                open = false;
        }
        while (!ended && left() > 0) {
            ended = ::waitpid(child, &status, WNOHANG) == child;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
    }
    if (!ended)
        fail("The password command did not end within " + std::to_string((timeoutMs + 999) / 1000)
             + " s and was stopped: " + command);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("The password command failed: " + command);
    const size_t lineEnd = output.find('\n');
    if (lineEnd != std::string::npos)
        output.resize(lineEnd);
    if (!output.empty() && output.back() == '\r')
        output.pop_back();
    return output;
}

// The password typed on the terminal, not echoed.
std::string passwordFromTerminal(const std::string& prompt)
{
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0)
        fail("No terminal to ask the password on: give --password-command CMD.");
    const Descriptor guard(tty);
    termios saved {};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    [[maybe_unused]] const auto shown = ::write(tty, prompt.data(), prompt.size());
    std::string password;
    char c;
    while (::read(tty, &c, 1) == 1 && c != '\n')
        password += c;
    if (isTerminal)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    return password;
}

} // namespace

std::string askPassword(const booksync::Settings& settings, int commandTimeoutMs)
{
    if (!settings.passwordCommand.empty())
        return passwordFromCommand(settings.passwordCommand, commandTimeoutMs);
    return passwordFromTerminal(text::disarmed("Password for " + settings.user + " at " + settings.url + ": "));
}

} // namespace cli
