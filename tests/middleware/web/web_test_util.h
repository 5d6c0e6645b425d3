// Helpers shared by the web framework's tests.
#pragma once

#include <string>

// Runs a shell command and returns its standard output.
std::string Shell(const std::string& command);
