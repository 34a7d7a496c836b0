// qtmovie: a command-line host of Kest_QT. It loads the library at run time
// and uses only its twelve exports, as any host application does.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "kest_library.h"

#ifndef KEST_QT_VERSION
#define KEST_QT_VERSION "unknown"
#endif

namespace {

// `to` is stdout when help was asked for and stderr when it follows a usage error, so a script
// reading stdout never gets help in place of results.
void PrintHelp(FILE* to) {
    std::fprintf(to, "usage: qtmovie [OPTIONS] COMMAND [ARGUMENTS]\n\ncommands:\n");
    for (const qtmovie::Command& command : qtmovie::Commands()) {
        std::fprintf(to, "  %-8s %s\n", command.name, command.summary);
    }
    std::fprintf(to, "\noptions (anywhere on the line):\n%s",
                 qtmovie::DescribeOptions(qtmovie::GlobalOptions()).c_str());
    std::fprintf(to, "\n'qtmovie COMMAND --help' tells more. The library is Kest_QT.so beside this program,\n"
                     "or the one --library or $KEST_QT_LIBRARY names.\n");
}

void PrintCommandHelp(const qtmovie::Command& command) {
    std::printf("usage: qtmovie %s\n\n%s.\n", command.usage, command.summary);
    if (!command.options.empty())
        std::printf("\noptions:\n%s", qtmovie::DescribeOptions(command.options).c_str());
    std::printf("\nglobal options:\n%s", qtmovie::DescribeOptions(qtmovie::GlobalOptions()).c_str());
}

// Where the command's name is: the first argument that is neither an
// option nor a global option's value. arguments.size() when there is none.
size_t CommandPosition(const qtmovie::Arguments& arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // After "--" the next argument is the name even if it starts with a dash; a trailing "--"
        // leaves no command.
        if (argument == "--") return i + 1 < arguments.size() ? i + 1 : arguments.size();
        // An empty argument or a lone "-" is too short to be an option, so it counts as the name.
        if (argument.size() < 2 || argument[0] != '-') return i;
        for (const qtmovie::OptionSpec& spec : qtmovie::GlobalOptions()) {
            // The value is skipped so that it isn't taken for the command: in `--library x.so info
            // a.mov` the match at 0 moves i to 1, the loop moves it to 2, and "info" is found.
            if (spec.valueName != nullptr && argument == std::string("--") + spec.name) ++i;
        }
    }
    return arguments.size();
}

}  // namespace

int main(int argc, char** argv) {
    qtmovie::Arguments arguments(argv + 1, argv + argc);
    const size_t at = CommandPosition(arguments);
    if (at == arguments.size()) {
        // With no command only the global options are valid. A parse error, or neither flag being
        // given, ends in the help on stderr and the usage status.
        const qtmovie::Parsed global = qtmovie::ParseArguments(arguments, qtmovie::GlobalOptions());
        if (global.error.empty() && global.Flag("version")) {
            std::printf("qtmovie %s\n", KEST_QT_VERSION);
            return 0;
        }
        if (global.error.empty() && global.Flag("help")) {
            PrintHelp(stdout);
            return 0;
        }
        if (!global.error.empty()) std::fprintf(stderr, "qtmovie: %s\n", global.error.c_str());
        PrintHelp(stderr);
        return qtmovie::kUsageError;
    }
    const std::string name = arguments[at];
    // Answered before the command table is searched, so whatever follows "help" is ignored and the
    // library isn't loaded.
    if (name == "help") {
        PrintHelp(stdout);
        return 0;
    }
    for (const qtmovie::Command& command : qtmovie::Commands()) {
        if (name != command.name) continue;
        // The command's own arguments: all but its name, the global options before it included.
        qtmovie::Arguments rest(arguments.begin(), arguments.begin() + long(at));
        if (!rest.empty() && rest.back() == "--") rest.pop_back();  // it only let the name follow
        // For `-y info a.mov`, where the name is at 1, `rest` becomes `-y a.mov`.
        rest.insert(rest.end(), arguments.begin() + long(at) + 1, arguments.end());
        std::vector<qtmovie::OptionSpec> specs = command.options;
        // The global options join the command's own, so one parse takes them on either side of the
        // name.
        specs.insert(specs.end(), qtmovie::GlobalOptions().begin(), qtmovie::GlobalOptions().end());
        const qtmovie::Parsed parsed = qtmovie::ParseArguments(rest, specs);
        if (!parsed.error.empty()) return qtmovie::UsageError(command.name, parsed.error);
        // Help and version are answered ahead of LoadKestLibrary, so they work even where the
        // library can't be found.
        if (parsed.Flag("help")) {
            PrintCommandHelp(command);
            return 0;
        }
        if (parsed.Flag("version")) {
            std::printf("qtmovie %s\n", KEST_QT_VERSION);
            return 0;
        }
        if (parsed.Flag("overwrite") && parsed.Flag("no-overwrite"))
            return qtmovie::UsageError(command.name, "-y and -n contradict each other");
        const qtmovie::OverwriteRule overwrite = parsed.Flag("overwrite")      ? qtmovie::OverwriteRule::kAlways
                                                 : parsed.Flag("no-overwrite") ? qtmovie::OverwriteRule::kNever
                                                                               : qtmovie::OverwriteRule::kAsk;
        qtmovie::KestLibrary kest;
        std::string error;
        // Without --library the path is empty, which makes LoadKestLibrary search its own list of
        // places.
        if (!qtmovie::LoadKestLibrary(parsed.Option("library").value_or(""), kest, error)) return qtmovie::Fail(error);
        if (kest.Available() != 1) return qtmovie::Fail("the movie engine could not start");
        // What the command returns becomes the exit status of the program.
        return command.run(command, qtmovie::Invocation{kest, parsed, overwrite});
    }
    // Reached only when no name matched, since a matching command returns from inside the loop on
    // every path.
    std::fprintf(stderr, "qtmovie: unknown command '%s' (qtmovie --help lists them)\n", name.c_str());
    return qtmovie::kUsageError;
}
