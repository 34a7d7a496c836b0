// qtmovie: a command-line host of Kest_QT. It loads the library at run time
// and uses only its twelve exports, as any host application does.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "kest_library.h"

namespace {

void PrintHelp() {
    std::printf("usage: qtmovie [--library PATH] COMMAND [ARGUMENTS]\n\ncommands:\n");
    for (const qtmovie::Command& command : qtmovie::Commands()) {
        std::printf("  %-8s %s\n", command.name, command.summary);
    }
    std::printf("\n'qtmovie COMMAND --help' tells more. The library is Kest_QT.so beside this program,\n"
                "or the one --library or $KEST_QT_LIBRARY names.\n");
}

}  // namespace

int main(int argc, char** argv) {
    qtmovie::Arguments arguments(argv + 1, argv + argc);
    std::string libraryPath;
    if (arguments.size() >= 2 && arguments[0] == "--library") {
        libraryPath = arguments[1];
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.empty()) {
        PrintHelp();
        return qtmovie::kUsageError;
    }
    if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
        PrintHelp();
        return 0;
    }
    for (const qtmovie::Command& command : qtmovie::Commands()) {
        if (arguments[0] != command.name) continue;
        const qtmovie::Arguments rest(arguments.begin() + 1, arguments.end());
        for (const std::string& argument : rest) {
            if (argument == "--help" || argument == "-h") {
                std::printf("usage: qtmovie %s\n", command.usage);
                return 0;
            }
        }
        qtmovie::KestLibrary kest;
        std::string error;
        if (!qtmovie::LoadKestLibrary(libraryPath, kest, error)) return qtmovie::Fail(error);
        if (kest.Available() != 1) return qtmovie::Fail("the movie engine could not start");
        return command.run(command, kest, rest);
    }
    return qtmovie::Fail("unknown command '" + arguments[0] + "' (try qtmovie --help)");
}
