# Installs the sync's systemd user units, writing the service's ExecStart to name the
# installed penwick-book by systemd's rules, so that any install prefix works. Without
# --book the sync takes the user's book as every other verb does. Under /usr they go
# where packages put them, lib/systemd/user; under another prefix into share/systemd/user,
# which systemd searches there too, and in ~/.local as $XDG_DATA_HOME/systemd/user.
# Set before it runs: PENWICK_SYNC_UNITS_IN, the folder of the service's template and
# the timer.
set(path "${CMAKE_INSTALL_PREFIX}/bin/penwick-book")
# systemd expands % specifiers everywhere, and $ variables in the arguments only.
string(REPLACE "%" "%%" path "${path}")
if(path MATCHES "[\"'\\\\\n]")
  # systemd runs no program whose name holds a quote or a backslash: env runs it, named
  # in an argument, where C escapes inside double quotes stand for them.
  string(REPLACE "\\" "\\\\" path "${path}")
  string(REPLACE "\"" "\\\"" path "${path}")
  string(REPLACE "\n" "\\n" path "${path}")
  string(REPLACE "$" "$$" path "${path}")
  set(PENWICK_BOOK_EXEC "/usr/bin/env \"${path}\"")
else()
  set(PENWICK_BOOK_EXEC "\"${path}\"")
endif()

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(unit_dir "/usr/lib/systemd/user")
else()
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/share/systemd/user")
endif()
# file(INSTALL) puts DESTDIR before the folder itself.
file(INSTALL "${PENWICK_SYNC_UNITS_IN}/penwick-sync.timer" DESTINATION "${unit_dir}")
set(service "$ENV{DESTDIR}${unit_dir}/penwick-sync.service")
configure_file("${PENWICK_SYNC_UNITS_IN}/penwick-sync.service.in" "${service}" @ONLY)
message(STATUS "Installing: ${service}")
