# Writes the launcher, share/applications/penwick.desktop, at install time. Its Exec line
# holds the program's path as one quoted argument, escaped by the desktop-entry rules that
# menus and launchers follow, so that any install prefix works ("/home/ann/my apps",
# quotes, $, %).
# Set before it runs: PENWICK_APP_DIR, PENWICK_LAUNCHER_IN (the template).
set(path "${CMAKE_INSTALL_PREFIX}/${PENWICK_APP_DIR}/penwick")
# Inside a quoted argument, \ " ` and $ take a backslash; a % is doubled in any argument.
string(REPLACE "\\" "\\\\" path "${path}")
foreach(special "\"" "`" "$")
  string(REPLACE "${special}" "\\${special}" path "${path}")
endforeach()
string(REPLACE "%" "%%" path "${path}")
# The key's value is then a string, whose own escapes double every backslash.
string(REPLACE "\\" "\\\\" path "${path}")
string(REPLACE "\n" "\\n" path "${path}")
set(PENWICK_EXEC "\"${path}\"")

set(launcher "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/penwick.desktop")
configure_file("${PENWICK_LAUNCHER_IN}" "${launcher}" @ONLY)
message(STATUS "Installing: ${launcher}")
