// qtmovie run as a user runs it, from the tool tests.
#pragma once

#include <string>

#include "support/media_tools.h"

namespace kest::testing {

struct ToolRun {
    int status = 0;
    std::string output;  // standard output and standard error together
};

// `arguments` as a shell would have them after "qtmovie --library LIBRARY ".
inline ToolRun Qtmovie(const std::string& arguments) {
    ToolRun run;
    run.output = RunCommand(std::string(KEST_QTMOVIE) + " --library " + Quoted(KEST_QT_LIBRARY) + " " + arguments +
                                " 2>&1 </dev/null",
                            &run.status);
    return run;
}

}  // namespace kest::testing
