# What a screen reader meets in Penwick's main window, over AT-SPI (Debian python3-pyatspi):
# the time to read the window's name and role, and the objects a reader walks when it
# gathers the window's texts (every child of every object, one call each).
# Run by bench/screen_reader.sh, with the program already started.
import sys
import time

import pyatspi


def find_application(name, timeout=120):
    start = time.time()
    while time.time() - start < timeout:
        for application in pyatspi.Registry.getDesktop(0):
            if application is not None and application.name == name and application.childCount > 0:
                return application
        time.sleep(0.05)
    sys.exit("no application " + name)


calls = 0


def walk(accessible):
    global calls
    met = 1
    calls += 1
    for index in range(accessible.childCount):
        calls += 1
        child = accessible.getChildAtIndex(index)
        if child is not None:
            met += walk(child)
    return met


window = find_application("penwick").getChildAtIndex(0)
start = time.time()
name, role = window.name, window.getRoleName()
named = time.time()
met = walk(window)
walked = time.time()
print(f"window {name!r}, role {role!r}: read in {1000 * (named - start):.1f} ms; "
      f"walked {met} objects in {calls} calls, {1000 * (walked - named):.0f} ms")
