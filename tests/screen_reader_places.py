# Reads, as a screen reader does over AT-SPI, the list of the Penwick window that
# tests/screen_reader_test.sh started on 800 persons, and checks what each item says of
# its place: "posinset" (from 1) and "setsize" (the whole book) among its attributes; and
# what the list says of its length, as a table, without its children walked. Then End, as
# the user presses it: the last item on screen says 800 of 800.
import subprocess
import sys
import time

import pyatspi


def fail(message):
    sys.exit("FAIL: " + message)


def application(name, timeout=30):
    start = time.time()
    while time.time() - start < timeout:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.1)
    fail("no application " + name + " on the accessibility bus")


def descendant(accessible, role):
    if accessible.getRole() == role:
        return accessible
    for index in range(accessible.childCount):
        found = descendant(accessible.getChildAtIndex(index), role)
        if found is not None:
            return found
    return None


def place(item):
    attributes = dict(pair.split(":", 1) for pair in item.getAttributes())
    return attributes.get("posinset"), attributes.get("setsize")


def expect(item, name, posinset):
    if item.name != name:
        fail(f"item {item.name!r}, expected {name!r}")
    if place(item) != (str(posinset), "800"):
        fail(f"{name} says {place(item)} of its place, expected ({posinset!r}, '800')")


window = application("penwick").getChildAtIndex(0)
names = descendant(window, pyatspi.ROLE_LIST)
if names is None:
    fail("no list in the window")
shown = names.childCount
if not 10 <= shown <= 20:
    fail(f"the list shows {shown} children, expected the items on screen")
expect(names.getChildAtIndex(0), "Person 1", 1)
expect(names.getChildAtIndex(4), "Person 5", 5)
# The list's whole length, and any item by its row, as a table of one column.
table = names.queryTable()
if (table.nRows, table.nColumns) != (800, 1):
    fail(f"the list says {table.nRows} rows and {table.nColumns} columns, expected 800 and 1")
expect(table.getAccessibleAt(799, 0), "Person 800", 800)

subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Penwick$",
                "windowfocus", "--sync", "key", "End"], check=True, timeout=30)
for _ in range(50):
    last = names.getChildAtIndex(names.childCount - 1)
    if last is not None and last.name == "Person 800":
        break
    time.sleep(0.1)
expect(last, "Person 800", 800)
print(f"PASS: {shown} items on screen, each with its place in 800")
