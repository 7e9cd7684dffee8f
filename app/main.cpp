// Penwick: start-up and shutdown.
#include "platform/application.h"
#include "forms/frm1.h"
#include "forms/frm2.h"
#include "forms/frm3.h"
#include "forms/frm4.h"
#include "platform/stdctrls.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPixmap>
#include <cstdio>
#include <unistd.h>

namespace {

const char* const kNeedsDesktop = "Penwick needs a graphical desktop: start it from one.";

bool displayNamed()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// On a Wayland desktop without an X server, Qt reaches the desktop only through its
// Wayland plugin, which Debian packages apart from Qt itself.
bool waylandPluginMissing()
{
    const QByteArray asked = qgetenv("QT_QPA_PLATFORM");
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !(asked.isEmpty() || asked.contains("wayland")))
        return false;
    for (const QString& folder : QCoreApplication::libraryPaths()) {
        if (!QDir(folder + "/platforms").entryList({QStringLiteral("*wayland*")}, QDir::Files).isEmpty())
            return false;
    }
    return true;
}

QtMessageHandler passOn = nullptr;

// While Qt connects to the display, a failure there ends the program with one clear line
// instead of Qt's abort, which dumps core and blames the installation.
void reportDisplayFailure(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        passOn(type, context, message);
        return;
    }
    if (waylandPluginMissing())
        std::fprintf(stderr, "penwick: cannot reach the Wayland desktop: the Qt Wayland plugin is missing "
                             "(install the package qt6-wayland).\n");
    else
        std::fprintf(stderr, "penwick: cannot open the display. %s\n", kNeedsDesktop);
    _exit(1);
}

} // namespace

int main(int argc, char* argv[])
{
    if (!displayNamed()) {
        std::fprintf(stderr, "penwick: no display (neither DISPLAY nor WAYLAND_DISPLAY is set). %s\n", kNeedsDesktop);
        return 1;
    }
    passOn = qInstallMessageHandler(reportDisplayFailure);
    QApplication qt(argc, argv);
    qInstallMessageHandler(passOn);

    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(LoadPicture(QStringLiteral(":/res/icon.png")))));
    // Wayland desktops know a window's launcher, and so its icon and name, by this.
    QGuiApplication::setDesktopFileName(QStringLiteral("penwick"));
    TApplication app;

    return Application->Start([] {
        build_file_paths(TApplication::ExeName());
        Application->Initialize();
        Application->Title = "Penwick 2";
        Application->CreateForm(the_form);
        Application->CreateForm(addentry);
        Application->CreateForm(findentry);
        Application->CreateForm(about_book);
        Application->Run();
    });
}
