/*
 * Turns a command line into positional arguments and an option map, and reads option values as
 * numbers. ParseArguments looks options up in the caller's table and stores them under their long
 * names, so Option and Flag are asked by long name even when the user typed the short letter. The
 * first bad argument stops the parse and leaves earlier results in place, so check `error` first.
 * Values stay text until WholeNumber, Number or Rate converts them.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qtmovie {
namespace {

const OptionSpec* FindLong(const std::vector<OptionSpec>& specs, const std::string& name) {
    for (const OptionSpec& spec : specs) {
        if (name == spec.name) return &spec;
    }
    return nullptr;
}

const OptionSpec* FindShort(const std::vector<OptionSpec>& specs, char name) {
    for (const OptionSpec& spec : specs) {
        if (spec.shortName != '\0' && spec.shortName == name) return &spec;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> Parsed::Option(const std::string& name) const {
    auto found = options.find(name);
    if (found == options.end()) return std::nullopt;
    return found->second;
}

Parsed ParseArguments(const Arguments& arguments, const std::vector<OptionSpec>& specs) {
    Parsed parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            parsed.positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        std::optional<std::string> attached;  // the value after '=' or after a short flag's letter
        if (argument[1] == '-') {
            const size_t equals = argument.find('=');
            // For "--rate=25" the equals sign is at 6, so the name is the 4 characters from 2.
            // Later equals signs stay in the value.
            spec = FindLong(specs, argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
            if (equals != std::string::npos) attached = argument.substr(equals + 1);
        } else {
            spec = FindShort(specs, argument[1]);
            // Short flags do not bundle: in "-yn" the "n" is a value attached to -y, which a flag
            // refuses below.
            if (argument.size() > 2) attached = argument.substr(2);
        }
        if (spec == nullptr) {
            parsed.error = "unknown option " + argument;
            return parsed;
        }
        const std::string shown = std::string("--") + spec->name;
        if (spec->valueName == nullptr) {
            if (attached) {
                parsed.error = shown + " takes no value";
                return parsed;
            }
            parsed.options[spec->name] = "1";
        } else if (attached) {
            parsed.options[spec->name] = *attached;
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like, so "--rate -5" gives "-5".
            parsed.options[spec->name] = arguments[++i];
        } else {
            parsed.error = shown + " needs a value (" + spec->valueName + ")";
            return parsed;
        }
    }
    return parsed;
}

std::string DescribeOptions(const std::vector<OptionSpec>& specs) {
    std::vector<std::string> heads;
    size_t widest = 0;
    for (const OptionSpec& spec : specs) {
        std::string head = spec.shortName != '\0' ? std::string("-") + spec.shortName + ", " : "    ";
        head += std::string("--") + spec.name;
        if (spec.valueName != nullptr) head += std::string(" ") + spec.valueName;
        widest = std::max(widest, head.size());
        heads.push_back(std::move(head));
    }
    std::string text;
    for (size_t i = 0; i < specs.size(); ++i) {
        // Padding needs the widest head, hence the second pass: heads of 8 and 12 characters get 6
        // and 2 spaces.
        text += "  " + heads[i] + std::string(widest - heads[i].size() + 2, ' ') + specs[i].help + "\n";
    }
    return text;
}

std::optional<long long> WholeNumber(const std::string& text) {
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12a" is refused, as are empty
    // text, a leading '+' or space, and overflow.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> Number(const std::string& text) {
    // strtod skips leading white space by itself, so that is refused here first.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // errno catches overflow, the end pointer catches trailing text, and isfinite catches "inf"
    // and "nan", which strtod accepts.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> Rate(const std::string& text) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return Number(text);
    const auto numerator = WholeNumber(text.substr(0, slash));
    const auto denominator = WholeNumber(text.substr(slash + 1));
    // The denominator must be above zero, which also rules out dividing by zero; the numerator may
    // be zero or negative.
    if (!numerator || !denominator || *denominator <= 0) return std::nullopt;
    return double(*numerator) / double(*denominator);
}

std::string Count(long long count, const std::string& singular, const std::string& plural) {
    const std::string& word = count == 1 ? singular : (plural.empty() ? singular + "s" : plural);
    return std::to_string(count) + " " + word;
}

}  // namespace qtmovie
