// The command line as qtmovie reads it: options and positional arguments,
// in the forms command-line users expect (--name=value and --name value,
// short flags, "--" ending the options), checked against a table of what the
// command takes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qtmovie {

using Arguments = std::vector<std::string>;

struct OptionSpec {
    const char* name;       // long name without the dashes: "rate"
    char shortName;         // '\0' when there is none: 'y' for -y
    const char* valueName;  // null for a flag; "R" for --rate R
    const char* help;       // what it does, and its default when it has one
};

struct Parsed {
    Arguments positional;
    std::map<std::string, std::string> options;  // flags hold "1"
    std::string error;                           // the usage error, empty when the line was good

    std::optional<std::string> Option(const std::string& name) const;
    bool Flag(const std::string& name) const { return options.count(name) != 0; }
};

// Reads `arguments` against `specs`. Options may come anywhere among the
// positional arguments; everything after "--" is positional, and so is a
// lone "-". A later value of an option replaces an earlier one.
Parsed ParseArguments(const Arguments& arguments, const std::vector<OptionSpec>& specs);

// The options' lines of a --help text, one option a line, aligned.
std::string DescribeOptions(const std::vector<OptionSpec>& specs);

// Numbers as options take them. Rates are decimal (29.97) or a ratio of
// whole numbers (30000/1001).
std::optional<long long> WholeNumber(const std::string& text);
std::optional<double> Number(const std::string& text);
std::optional<double> Rate(const std::string& text);

// "1 frame", "2 frames".
std::string Count(long long count, const std::string& singular, const std::string& plural = "");

}  // namespace qtmovie
