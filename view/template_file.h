// Reading the page template from its file.
#pragma once

#include <string>

// The whole file, read in one call. Raises Exception when it cannot be read.
std::string load_template(const std::string& path);
