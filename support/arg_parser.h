// The command-line parser shared by romlink, parttable and romwick.
//
// The three tools promise their users the command-line behaviour people know
// from the classic Unix tools of this family: sub-commands; long options with
// "=" or a separate value; any unambiguous prefix of a long option; short
// options, including two-letter ones written with one dash ("-ff", "-fm");
// optional values; choices with a normalisation step ("ESP32-S2" -> "esp32s2");
// defaults replaced by environment variables (converted like a typed value but
// not tested against the choices); custom actions run while parsing; a usage
// summary and a "prog: error: ..." line with exit status 2 on a usage error;
// help and --version with exit status 0; and parsing of the known options only, leaving the
// rest for a second stage. No packaged library gives exactly this (CLI11, the
// one Debian ships, has no prefix matching of long options, no multi-letter
// single-dash options and its own error format), so this one small module
// does it.
//
// The parser never ends the process: help and usage errors are printed to the
// sink it is handed and reach the caller as support::ExitRequest. Nor does it
// read the process's environment: environment defaults come from the
// support::Environment it is handed (none unless one is).
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/errors.h"
#include "support/output_sink.h"

namespace support::cli {

// The message of a usage error, thrown by converters and actions. The parser
// reports it as "prog: error: argument NAME: MESSAGE".
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The parsed arguments: one field per argument of the chosen parser (and of
// its chosen sub-command), named by the argument's destination. A field that
// exists may still hold no value (an empty std::any), like an option that was
// neither given nor defaulted.
class Args {
public:
    bool has(const std::string& dest) const { return values_.count(dest) != 0; }
    bool isSet(const std::string& dest) const;
    const std::any& raw(const std::string& dest) const;
    std::any& slot(const std::string& dest) { return values_[dest]; }
    void set(const std::string& dest, std::any value) { values_[dest] = std::move(value); }

    // The value as T; a missing field or a value of another type is a
    // programming error (std::logic_error).
    template <class T>
    const T& get(const std::string& dest) const {
        const T* value = std::any_cast<T>(&raw(dest));
        if (value == nullptr) throw std::logic_error("argument '" + dest + "' has no value of the requested type");
        return *value;
    }
    template <class T>
    T getOr(const std::string& dest, T fallback) const {
        if (!isSet(dest)) return fallback;
        return get<T>(dest);
    }
    // The values of an appending or many-valued argument, each as T.
    template <class T>
    std::vector<T> getList(const std::string& dest) const {
        std::vector<T> list;
        if (!isSet(dest)) return list;
        for (const auto& item : get<std::vector<std::any>>(dest)) list.push_back(std::any_cast<T>(item));
        return list;
    }
    const std::map<std::string, std::any>& values() const { return values_; }

private:
    std::map<std::string, std::any> values_;
};

// Turns one command-line text into a typed value. `convert` throws
// ArgumentError for a message of its own; any other exception is reported as
// "invalid NAME value: 'TEXT'".
struct Converter {
    std::string name;
    std::function<std::any(const std::string&)> convert;
};

Converter asString();          // std::string, unchanged
Converter asDecimalInt();      // int64_t, decimal only ("int")
Converter asAutoInt();         // int64_t with 0x/0o/0b prefixes ("arg_auto_int")

// Integer text with an optional sign, optional blanks around it, a 0x/0o/0b
// prefix (either case) or decimal without leading zeros, and single underscores
// between digits. Returns nothing for any other text.
std::optional<int64_t> parseAutoInt(const std::string& text);

// Called with the texts given for one occurrence of an argument (after
// normalisation); stores what it likes into args. Throws ArgumentError.
using Action = std::function<void(Args& args, const std::string& dest, const std::vector<std::string>& values)>;

enum class Nargs {
    One,         // exactly one value
    Optional,    // "?": zero or one value; without a value the const value is stored
    ZeroOrMore,  // "*"
    OneOrMore,   // "+"
    Zero,        // a flag: no value
};

class ArgumentParser;

// One argument, configured by chaining.
class Argument {
public:
    Argument& help(std::string text) { help_ = std::move(text); return *this; }
    Argument& metavar(std::string text) { metavar_ = std::move(text); return *this; }
    Argument& dest(std::string name) { dest_ = std::move(name); return *this; }
    Argument& type(Converter converter) { converter_ = std::move(converter); return *this; }
    Argument& choices(std::vector<std::string> list) { choices_ = std::move(list); return *this; }
    // Applied to every given text before conversion and the choice test, and
    // to environment defaults before conversion.
    Argument& normalize(std::function<std::string(std::string)> fn) { normalize_ = std::move(fn); return *this; }
    Argument& defaultValue(std::any value) { default_ = std::move(value); return *this; }
    // The environment variable whose text, when set, replaces the default.
    Argument& env(std::string name) { env_ = std::move(name); return *this; }
    Argument& nargs(Nargs n) { nargs_ = n; return *this; }
    // Value stored for an Optional argument given without its value.
    Argument& constValue(std::any value) { const_ = std::move(value); return *this; }
    Argument& required(bool yes = true) { required_ = yes; return *this; }
    // A flag that stores true (default false).
    Argument& storeTrue();
    // A flag that stores false (default true).
    Argument& storeFalse();
    // Every occurrence appends its (converted) value to a std::vector<std::any>.
    Argument& append() { append_ = true; return *this; }
    Argument& action(Action fn) { action_ = std::move(fn); return *this; }

    const std::string& destName() const { return dest_; }
    // "--chip/-c", or the metavar/destination of a positional argument.
    std::string displayName() const;

private:
    friend class ArgumentParser;
    explicit Argument(std::vector<std::string> names);

    bool positional() const { return names_.empty(); }
    std::string metavarText() const;
    std::string formatValues() const;     // "{a,b}" or "X [X ...]" etc.

    std::vector<std::string> names_;      // option strings as declared (empty for a positional)
    std::string dest_;
    std::string help_;
    std::string metavar_;
    std::optional<Converter> converter_;
    std::vector<std::string> choices_;
    std::function<std::string(std::string)> normalize_;
    std::any default_;
    std::optional<std::string> env_;
    Nargs nargs_ = Nargs::One;
    std::any const_;
    bool required_ = false;
    bool append_ = false;
    bool isHelp_ = false;
    std::optional<std::string> versionLine_;
    Action action_;
};

class ArgumentParser {
public:
    struct Options {
        std::string description{};
        bool addHelp = true;
        // The variables that environment defaults (Argument::env) are taken
        // from; a parser given none sees no variables.
        Environment environment{};
    };

    ArgumentParser(std::string prog, OutputSink& sink, Options options);
    ArgumentParser(std::string prog, OutputSink& sink) : ArgumentParser(std::move(prog), sink, Options{}) {}
    ArgumentParser(const ArgumentParser&) = delete;
    ArgumentParser& operator=(const ArgumentParser&) = delete;

    // Names beginning with "-" make an option (long forms first, as the error
    // lines show them); a single name without a dash makes a positional.
    Argument& add(std::vector<std::string> names);

    // Replaces the variables that environment defaults are taken from, here
    // and in every sub-command parser (also those added later).
    void setEnvironment(const Environment& environment);

    // Adds --version: prints versionLine (such as "romlink 3.1") and ends
    // with status 0, like help.
    Argument& addVersion(std::string versionLine);

    // Declares that at most one of the named arguments (by destination) may be given.
    void mutuallyExclusive(std::vector<std::string> dests);

    // Sub-commands: the first positional text names one; everything after it
    // belongs to that sub-command's parser. The name is stored under `dest`.
    void addSubcommands(std::string dest, std::string help, std::string metavar = {});
    ArgumentParser& addSubcommand(const std::string& name, std::string help);
    // The text the help shows below the usage line.
    void setDescription(std::string text) { options_.description = std::move(text); }

    // Parses argv (without the program name). Help and usage errors are
    // printed to the sink and thrown as ExitRequest.
    Args parse(const std::vector<std::string>& argv);
    // Like parse, but unknown options and surplus positionals are handed back
    // in `rest`, in order, instead of being an error.
    Args parseKnown(const std::vector<std::string>& argv, std::vector<std::string>& rest);

    std::string formatUsage() const;
    std::string formatHelp() const;
    void printHelp() const;
    // Prints the usage and "prog: error: message" and throws ExitRequest(2).
    [[noreturn]] void error(const std::string& message) const;

    const std::string& prog() const { return prog_; }

private:
    struct Subcommand {
        std::string name;
        std::string help;
        std::unique_ptr<ArgumentParser> parser;
    };

    Args parseImpl(const std::vector<std::string>& argv, std::vector<std::string>* rest);
    Argument* findOption(const std::string& name, std::string& matched) const;
    bool looksLikeOption(const std::string& token) const;
    std::any convertOne(const Argument& arg, const std::string& text) const;
    void store(Args& args, const Argument& arg, const std::vector<std::string>& texts) const;
    void applyDefaults(Args& args, const std::vector<const Argument*>& seen) const;

    std::string prog_;
    OutputSink& sink_;
    Options options_;
    std::vector<std::unique_ptr<Argument>> arguments_;
    std::vector<std::vector<std::string>> exclusive_;
    std::optional<std::string> subDest_;
    std::string subHelp_;
    std::string subMetavar_;
    std::vector<Subcommand> subcommands_;
};

}  // namespace support::cli
