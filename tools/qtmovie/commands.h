// The subcommands. Each takes its own arguments (after the subcommand's
// name), prints its own errors as one line on standard error, and returns the
// process's exit status.
#pragma once

#include <string>
#include <vector>

#include "kest_library.h"

namespace qtmovie {

using Arguments = std::vector<std::string>;

struct Command {
    const char* name;
    const char* summary;
    const char* usage;  // the --help text after "usage: qtmovie "
    int (*run)(const Command& command, const KestLibrary& kest, const Arguments& arguments);
};

const std::vector<Command>& Commands();

// Prints "qtmovie: <message>" on standard error; returns the exit status for it.
int Fail(const std::string& message);
constexpr int kUsageError = 2;

}  // namespace qtmovie
