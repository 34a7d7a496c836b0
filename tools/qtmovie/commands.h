// The subcommands. Each gets its command line already read against its
// table of options (and the global ones), prints its own errors as one line
// on standard error, and returns the process's exit status.
#pragma once

#include <string>
#include <vector>

#include "kest_library.h"
#include "options.h"
#include "outputs.h"

namespace qtmovie {

// What every command is run with.
struct Invocation {
    const KestLibrary& kest;
    const Parsed& parsed;
    OverwriteRule overwrite;
};

struct Command {
    const char* name;
    const char* summary;
    const char* usage;  // the --help text after "usage: qtmovie "
    std::vector<OptionSpec> options;
    int (*run)(const Command& command, const Invocation& invocation);
};

const std::vector<Command>& Commands();

// The options every command takes, anywhere on the line.
const std::vector<OptionSpec>& GlobalOptions();

// Prints "qtmovie: <message>" on standard error; returns the exit status for it (1).
int Fail(const std::string& message);

// Prints "qtmovie COMMAND: <message>" and where help is on standard error;
// returns the exit status for a command line that is wrong (2).
int UsageError(const std::string& commandName, const std::string& message);
constexpr int kUsageError = 2;

}  // namespace qtmovie
