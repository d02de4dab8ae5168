// The command-line parser: option matching, value conversion, defaults from
// the environment, sub-commands, usage and help texts.
#include "support/arg_parser.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>

#include <fmt/format.h>

namespace support::cli {

namespace {

// Turns a list of command-line texts into an Args map of typed values, and builds the usage and
// help texts from the same argument declarations. parseImpl walks the tokens once, storing options
// as it meets them and setting positional texts aside; it then shares those texts out among the
// positional arguments and lets applyDefaults fill in what was not seen. A sub-command's name
// hands the remaining tokens to a nested parser, whose fields are merged into the result. Usage
// errors, help and version leave by throwing ExitRequest, so code after a call to error() does not
// run. The declarations have to be finished before parsing starts.
constexpr size_t kHelpWidth = 80;
// Help texts start at this column, which leaves them 80 - 24 = 56 characters a line.
constexpr size_t kHelpColumn = 24;

// Accepts a minus, digits and at most one dot: "-5", "-.5" and "-5." pass. "-", "-." and "-0x10"
// do not, so looksLikeOption treats "-0x10" as an option and such a value has to be attached, as
// in "--name=-0x10".
bool isNegativeNumber(const std::string& text) {
    if (text.size() < 2 || text[0] != '-') return false;
    bool digits = false;
    bool dot = false;
    for (size_t i = 1; i < text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            digits = true;
        } else if (text[i] == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    return digits;
}

// Testing the text for emptiness is enough to place the commas, since even an empty item adds its
// two quotes.
std::string joinQuoted(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += ", ";
        text += "'" + item + "'";
    }
    return text;
}

std::string join(const std::vector<std::string>& items, const std::string& sep) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += sep;
        text += item;
    }
    return text;
}

// The cast to unsigned char is needed because std::toupper is undefined for negative char values.
std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Splits text into lines of at most `width` characters at blanks.
std::vector<std::string> wrap(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(pos, end - pos);
        // For the last word this moves pos beyond the end of the text, which ends the loop.
        pos = end + 1;
        // Consecutive blanks give empty words; dropping them reduces a run of blanks to one.
        if (word.empty()) continue;
        // The 1 counts the joining blank. A word longer than the width is not cut: it gets a line
        // of its own, and the test for an empty line keeps a blank line from being pushed before
        // it.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    // Empty or all-blank text gives no lines at all, which formatHelp uses to detect an entry
    // without help.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

// Strips the blanks, reads sign and prefix, checks and collects the digits, and only then computes
// an unsigned magnitude to which the sign is applied last. " -0x1_0 " gives negative, base 16,
// digits "10", magnitude 16 and so -16.
std::optional<int64_t> parseAutoInt(const std::string& input) {
    size_t begin = 0;
    size_t end = input.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(input[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(input[end - 1]))) --end;
    std::string text = input.substr(begin, end - begin);
    bool negative = false;
    size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    int base = 10;
    // pos is at most text.size() here, so the subtraction cannot wrap. A lone "0" is too short for
    // a prefix and stays decimal.
    if (text.size() - pos >= 2 && text[pos] == '0') {
        char p = static_cast<char>(std::tolower(static_cast<unsigned char>(text[pos + 1])));
        if (p == 'x') base = 16;
        if (p == 'o') base = 8;
        if (p == 'b') base = 2;
        if (base != 10) {
            pos += 2;
            // An underscore may follow the prefix: 0x_ff.
            if (pos < text.size() && text[pos] == '_') ++pos;
        }
    }
    std::string digits;
    bool lastUnderscore = true;  // no leading underscore
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '_') {
            // Rejects an underscore at the start or after another one, as in "_5" and "1__0". The
            // underscore after a prefix was consumed earlier, so "0x_ff" passes while "0x__ff"
            // fails here.
            if (lastUnderscore) return std::nullopt;
            lastUnderscore = true;
            continue;
        }
        int value;
        if (std::isdigit(static_cast<unsigned char>(c))) {
            value = c - '0';
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            // Letters beyond f get values too, up to 35 for z; the comparison with the base below
            // turns them away, just as it does an 8 in octal.
            value = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        } else {
            return std::nullopt;
        }
        if (value >= base) return std::nullopt;
        digits += c;
        lastUnderscore = false;
    }
    // No digits covers "", "-" and "0x"; the flag still being set covers a trailing underscore
    // such as "1_".
    if (digits.empty() || lastUnderscore) return std::nullopt;
    if (base == 10 && digits.size() > 1 && digits[0] == '0' &&
        digits.find_first_not_of('0') != std::string::npos) {
        return std::nullopt;  // 010 is not a number; 00 is zero
    }
    uint64_t magnitude = 0;
    for (char c : digits) {
        int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                 : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        // Tests for overflow before multiplying, as the wrapped result could not be told from a
        // valid one. With base 10 and magnitude 1844674407370955161, a next digit of 5 still fits
        // (it gives the uint64_t maximum), while for 6 the quotient drops to 1844674407370955160
        // and the text is refused.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(value)) / static_cast<uint64_t>(base)) {
            return std::nullopt;
        }
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(value);
    }
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        // The negative range reaches one further than the positive one. The magnitude kMax + 1
        // stands for the int64_t minimum, which is returned directly because its positive
        // counterpart does not exist in int64_t and could not be negated.
        if (magnitude > kMax + 1) return std::nullopt;
        return magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > kMax) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

// Yields the same std::string that convertOne stores for an argument without a converter, so both
// are read with get<std::string>.
Converter asString() {
    return {"str", [](const std::string& text) { return std::any(text); }};
}

// Checks the syntax itself, then brings the text into a form parseAutoInt accepts and leaves the
// range check to that function.
Converter asDecimalInt() {
    return {"int", [](const std::string& text) {
                // Plain decimal: blanks, sign, digits with single underscores;
                // leading zeros are allowed here ("010" is ten).
                std::string digits;
                std::string sign;
                size_t begin = text.find_first_not_of(" \t\n\r\f\v");
                size_t end = text.find_last_not_of(" \t\n\r\f\v");
                // Blank or empty text has no first character to look at, so it has to be refused
                // before the substr and body[0] below.
                if (begin == std::string::npos) throw std::invalid_argument(text);
                std::string body = text.substr(begin, end - begin + 1);
                if (body[0] == '+' || body[0] == '-') {
                    if (body[0] == '-') sign = "-";
                    body.erase(0, 1);
                }
                // With the sign gone, the body must begin and end with a digit. This refuses "1_",
                // "+-5" and "- 5", and the last test refuses prefixes such as "0x10".
                if (body.empty() || !std::isdigit(static_cast<unsigned char>(body.front())) ||
                    !std::isdigit(static_cast<unsigned char>(body.back())) || body.find("__") != std::string::npos ||
                    body.find_first_not_of("0123456789_") != std::string::npos) {
                    throw std::invalid_argument(text);
                }
                for (char c : body) {
                    if (c != '_') digits += c;
                }
                // parseAutoInt refuses "010", so leading zeros are removed first: "010" becomes
                // "10". For "000" the search finds nothing and the minimum limits the erasure to
                // two characters, leaving "0". The checks above guarantee at least one digit, so
                // size() - 1 does not wrap.
                digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
                auto value = parseAutoInt(sign + digits);
                // Only a number outside the int64_t range can still fail at this point.
                if (!value) throw std::invalid_argument(text);
                return std::any(*value);
            }};
}

// The name appears in the error line, as in "invalid arg_auto_int value: 'zz'", so changing it
// changes what users see. The text carried by the exception is not shown; convertOne builds its
// own message.
Converter asAutoInt() {
    return {"arg_auto_int", [](const std::string& text) {
                auto value = parseAutoInt(text);
                if (!value) throw std::invalid_argument(text);
                return std::any(*value);
            }};
}

// ---- Args ----------------------------------------------------------------

bool Args::isSet(const std::string& dest) const {
    auto it = values_.find(dest);
    // A field holding an empty std::any counts as not set, although has() reports it as present.
    return it != values_.end() && it->second.has_value();
}

// An unknown name throws instead of creating a field, unlike slot(). A misspelt destination thus
// shows up at the first read.
const std::any& Args::raw(const std::string& dest) const {
    auto it = values_.find(dest);
    if (it == values_.end()) throw std::logic_error("no argument named '" + dest + "'");
    return it->second;
}

// ---- Argument ------------------------------------------------------------

Argument::Argument(std::vector<std::string> names) {
    // A single name without a dash leaves names_ empty, and that emptiness is what positional()
    // tests.
    if (names.size() == 1 && !names[0].empty() && names[0][0] != '-') {
        dest_ = names[0];
        return;
    }
    names_ = std::move(names);
    // The destination is the first long name without its dashes, with "-" as "_".
    std::string source = names_.front();
    for (const auto& name : names_) {
        if (name.rfind("--", 0) == 0) {
            source = name;
            break;
        }
    }
    // Leading dashes go before the inner ones are replaced, otherwise they would turn into
    // underscores. {"-s", "--flash-size"} gives "flash_size"; a lone "-ff" gives "ff".
    source.erase(0, source.find_first_not_of('-'));
    std::replace(source.begin(), source.end(), '-', '_');
    dest_ = source;
}

// store() writes const_ when the flag is given and applyDefaults() writes default_ when it is not.
// Both are bool, so the field is read with get<bool>. A defaultValue() chained afterwards replaces
// the default set here.
Argument& Argument::storeTrue() {
    nargs_ = Nargs::Zero;
    const_ = true;
    default_ = false;
    return *this;
}

// The mirror image of storeTrue: the field is true until the flag is given.
Argument& Argument::storeFalse() {
    nargs_ = Nargs::Zero;
    const_ = false;
    default_ = true;
    return *this;
}

std::string Argument::displayName() const {
    if (!names_.empty()) return join(names_, "/");
    return metavar_.empty() ? dest_ : metavar_;
}

// The first of these that is set wins: explicit metavar, list of choices, destination. The
// destination is upper-cased for options only, so "--baud" shows BAUD.
std::string Argument::metavarText() const {
    if (!metavar_.empty()) return metavar_;
    if (!choices_.empty()) return "{" + join(choices_, ",") + "}";
    return positional() ? dest_ : upper(dest_);
}

// A flag gives an empty text, which the usage and help code tests so as not to add a blank after
// the option name. OneOrMore with metavar X gives "X [X ...]".
std::string Argument::formatValues() const {
    std::string m = metavarText();
    switch (nargs_) {
        case Nargs::One: return m;
        case Nargs::Optional: return "[" + m + "]";
        case Nargs::ZeroOrMore: return "[" + m + " ...]";
        case Nargs::OneOrMore: return m + " [" + m + " ...]";
        case Nargs::Zero: return "";
    }
    // Each enumerator returns inside the switch; this covers a value outside the enumeration.
    return m;
}

// ---- ArgumentParser ------------------------------------------------------

ArgumentParser::ArgumentParser(std::string prog, OutputSink& sink, Options options)
    : prog_(std::move(prog)), sink_(sink), options_(std::move(options)) {
    // Added in the constructor, so help comes first in the usage line and in the option list.
    // Sub-command parsers get their own, since addHelp is true by default.
    if (options_.addHelp) {
        Argument& help = add({"-h", "--help"});
        help.nargs(Nargs::Zero).help("show this help message and exit");
        help.isHelp_ = true;
    }
}

Argument& ArgumentParser::add(std::vector<std::string> names) {
    // Arguments live on the heap so that the reference returned here, and the pointers parseImpl
    // compares, stay valid while the vector grows. Plain new is used because the constructor is
    // private and std::make_unique could not call it.
    arguments_.push_back(std::unique_ptr<Argument>(new Argument(std::move(names))));
    return *arguments_.back();
}

Argument& ArgumentParser::addVersion(std::string versionLine) {
    Argument& version = add({"--version"});
    version.nargs(Nargs::Zero).help("show the program's name and version and exit");
    // The presence of this line is what marks the argument as the version flag: store() prints it
    // and exits, and applyDefaults() skips the argument, so it adds no field of its own.
    version.versionLine_ = std::move(versionLine);
    return version;
}

void ArgumentParser::setEnvironment(const Environment& environment) {
    options_.environment = environment;
    // Sub-command parsers hold their own environment member, so the change has to be passed down;
    // addSubcommand covers the ones created later.
    for (auto& sub : subcommands_) sub.parser->setEnvironment(environment);
}

// The names are not checked here. markSeen compares them with the destinations of the arguments as
// they are met, so a name that no argument uses has no effect.
void ArgumentParser::mutuallyExclusive(std::vector<std::string> dests) { exclusive_.push_back(std::move(dests)); }

void ArgumentParser::addSubcommands(std::string dest, std::string help, std::string metavar) {
    // A set subDest_ switches parseImpl, usage and help to sub-command mode.
    subDest_ = std::move(dest);
    subHelp_ = std::move(help);
    subMetavar_ = std::move(metavar);
}

// The nested parser inherits the environment, the sink and the program name, extended to "prog
// name" for its usage and error lines. The returned reference outlives a growing subcommands_
// vector because the parser sits behind a unique_ptr.
ArgumentParser& ArgumentParser::addSubcommand(const std::string& name, std::string help) {
    Options sub;
    sub.environment = options_.environment;
    subcommands_.push_back({name, std::move(help), std::make_unique<ArgumentParser>(prog_ + " " + name, sink_, sub)});
    return *subcommands_.back().parser;
}

// A null rest makes parseImpl report unknown texts as errors. parseKnown passes its vector
// instead, and the texts are appended to what it already holds.
Args ArgumentParser::parse(const std::vector<std::string>& argv) { return parseImpl(argv, nullptr); }

Args ArgumentParser::parseKnown(const std::vector<std::string>& argv, std::vector<std::string>& rest) {
    return parseImpl(argv, &rest);
}

// A lone "-" is a value. "--" passes as an option here, so callers test for it beforehand.
bool ArgumentParser::looksLikeOption(const std::string& token) const {
    if (token.size() < 2 || token[0] != '-') return false;
    if (isNegativeNumber(token)) {
        // A negative number is a value unless the parser has options that look like one.
        for (const auto& arg : arguments_) {
            for (const auto& name : arg->names_) {
                if (isNegativeNumber(name)) return true;
            }
        }
        return false;
    }
    return true;
}

// Looks for an exact name among all arguments before trying prefixes, so "--flash" stays usable
// next to "--flash-size". The name in full is returned through matched.
Argument* ArgumentParser::findOption(const std::string& name, std::string& matched) const {
    for (const auto& arg : arguments_) {
        for (const auto& option : arg->names_) {
            if (option == name) {
                matched = option;
                return arg.get();
            }
        }
    }
    // Only long names may be shortened; "-f" does not stand for "-ff".
    if (name.rfind("--", 0) != 0) return nullptr;
    std::vector<std::pair<Argument*, std::string>> candidates;
    for (const auto& arg : arguments_) {
        for (const auto& option : arg->names_) {
            if (option.rfind("--", 0) == 0 && option.rfind(name, 0) == 0) candidates.emplace_back(arg.get(), option);
        }
    }
    if (candidates.size() == 1) {
        matched = candidates.front().second;
        return candidates.front().first;
    }
    if (candidates.size() > 1) {
        std::vector<std::string> names;
        for (const auto& candidate : candidates) names.push_back(candidate.second);
        // error() throws, so an ambiguous prefix ends the parse even under parseKnown. With
        // "--flash-size" and "--flash-speed" declared, "--flash-s" ends here.
        error(fmt::format("ambiguous option: {} could match {}", name, join(names, ", ")));
    }
    return nullptr;
}

// Converts one text and turns a converter's exceptions into usage errors. The order of the
// handlers matters: ArgumentError is itself a std::exception and must be caught first to keep its
// own message. An ExitRequest passes through unchanged.
std::any ArgumentParser::convertOne(const Argument& arg, const std::string& text) const {
    if (!arg.converter_) return std::any(text);
    try {
        return arg.converter_->convert(text);
    } catch (const ArgumentError& e) {
        error(fmt::format("argument {}: {}", arg.displayName(), e.what()));
    } catch (const ExitRequest&) {
        throw;
    } catch (const std::exception&) {
        error(fmt::format("argument {}: invalid {} value: '{}'", arg.displayName(), arg.converter_->name, text));
    }
}

// Handles one occurrence of an argument: normalise, test the choices, then either run the action
// or convert and store.
void ArgumentParser::store(Args& args, const Argument& arg, const std::vector<std::string>& given) const {
    // Help and version act as soon as they are met, before applyDefaults looks for missing
    // arguments, so "--help" works on an otherwise incomplete command line.
    if (arg.isHelp_) {
        printHelp();
        throw ExitRequest(0);
    }
    if (arg.versionLine_) {
        sink_.outLine(*arg.versionLine_);
        throw ExitRequest(0);
    }
    std::vector<std::string> texts = given;
    if (arg.normalize_) {
        for (auto& text : texts) text = arg.normalize_(text);
    }
    if (!arg.choices_.empty()) {
        // Choices are compared as text before conversion, so they are listed as text even for an
        // integer argument. An Optional given without a value has no text to test, and its const
        // value is stored unchecked.
        for (const auto& text : texts) {
            if (std::find(arg.choices_.begin(), arg.choices_.end(), text) == arg.choices_.end()) {
                error(fmt::format("argument {}: invalid choice: '{}' (choose from {})", arg.displayName(), text,
                                  joinQuoted(arg.choices_)));
            }
        }
    }
    if (arg.action_) {
        try {
            // An action replaces the usual storing: the texts are normalised but not converted,
            // and append() has no effect.
            arg.action_(args, arg.dest_, texts);
        } catch (const ArgumentError& e) {
            error(fmt::format("argument {}: {}", arg.displayName(), e.what()));
        }
        return;
    }
    std::any value;
    switch (arg.nargs_) {
        case Nargs::Zero:
            value = arg.const_;
            break;
        case Nargs::Optional:
            // Without a const value this stores an empty std::any. The argument still counts as
            // seen, so its default does not fill the gap.
            value = texts.empty() ? arg.const_ : convertOne(arg, texts.front());
            break;
        case Nargs::One:
            // Relies on the caller having delivered a text: consumeOption reports an error when
            // none follows, and the positional sharing hands each One exactly one.
            value = convertOne(arg, texts.front());
            break;
        case Nargs::ZeroOrMore:
        case Nargs::OneOrMore: {
            std::vector<std::any> list;
            for (const auto& text : texts) list.push_back(convertOne(arg, text));
            value = std::move(list);
            break;
        }
    }
    if (arg.append_) {
        std::any& slot = args.slot(arg.dest_);
        // Defaults are applied only after parsing, so the first occurrence starts a fresh list and
        // given values replace a default list instead of extending it. Each occurrence adds one
        // element; with a many-valued nargs that element is itself a list.
        if (!slot.has_value() || std::any_cast<std::vector<std::any>>(&slot) == nullptr) slot = std::vector<std::any>{};
        std::any_cast<std::vector<std::any>&>(slot).push_back(std::move(value));
    } else {
        args.set(arg.dest_, std::move(value));
    }
}

// Fills the fields of arguments that were not given, from the environment first and the declared
// default second. Missing arguments are gathered so that one error names them all.
void ArgumentParser::applyDefaults(Args& args, const std::vector<const Argument*>& seen) const {
    std::vector<std::string> missing;
    for (const auto& arg : arguments_) {
        if (arg->isHelp_ || arg->versionLine_) continue;
        if (std::find(seen.begin(), seen.end(), arg.get()) != seen.end()) continue;
        // Positionals that need a value are required without saying so. The test comes before the
        // environment lookup, so a variable does not satisfy a required argument.
        if (arg->required_ || (arg->positional() && (arg->nargs_ == Nargs::One || arg->nargs_ == Nargs::OneOrMore))) {
            missing.push_back(arg->displayName());
            continue;
        }
        // Keeps a value already stored under this destination, by an action or by another argument
        // sharing it. Among sharing arguments the first default that holds a value therefore wins.
        if (args.isSet(arg->dest_)) continue;
        std::optional<std::string> fromEnv;
        if (arg->env_) fromEnv = options_.environment.get(*arg->env_);
        if (fromEnv) {
            // An environment default is converted like a given value, but not
            // tested against the choices and not handed to the action.
            std::string text = arg->normalize_ ? arg->normalize_(*fromEnv) : *fromEnv;
            // A variable whose text cannot be converted is a usage error, just like a bad typed
            // value.
            args.set(arg->dest_, convertOne(*arg, text));
        } else if (!args.has(arg->dest_) || arg->default_.has_value()) {
            // Stores even an empty default, so that the destination exists and raw() does not
            // throw. A field that exists but is empty is overwritten only by a default that holds
            // a value.
            args.set(arg->dest_, arg->default_);
        }
    }
    if (!missing.empty()) error("the following arguments are required: " + join(missing, ", "));
}

// Works in three stages: tokens, positionals, defaults. The order matters because sharing out the
// positional texts needs their total number, and the defaults need the complete list of seen
// arguments.
Args ArgumentParser::parseImpl(const std::vector<std::string>& argv, std::vector<std::string>* rest) {
    Args args;
    std::vector<const Argument*> seen;
    std::vector<std::pair<size_t, std::string>> positionalTokens;  // (position in argv, text)
    std::vector<std::pair<size_t, std::string>> extras;
    bool optionsEnded = false;

    // Records an argument as given after checking it against the exclusive groups. It runs before
    // store(), so a conflict is reported before any action of the later argument takes effect.
    // Repeating the same argument is no conflict.
    auto markSeen = [&](const Argument* arg) {
        for (const auto& group : exclusive_) {
            if (std::find(group.begin(), group.end(), arg->dest_) == group.end()) continue;
            for (const Argument* other : seen) {
                if (other != arg && std::find(group.begin(), group.end(), other->dest_) != group.end()) {
                    error(fmt::format("argument {}: not allowed with argument {}", arg->displayName(),
                                      other->displayName()));
                }
            }
        }
        if (std::find(seen.begin(), seen.end(), arg) == seen.end()) seen.push_back(arg);
    };

    // Takes the values of an option met at argv[i]; returns the index after them.
    auto consumeOption = [&](Argument* arg, size_t i, const std::optional<std::string>& explicitValue) -> size_t {
        std::vector<std::string> values;
        size_t next = i + 1;
        // Both "--" and anything that looks like an option end a run of values; a negative number
        // such as "-5" normally does not.
        auto isValue = [&](size_t k) { return k < argv.size() && argv[k] != "--" && !looksLikeOption(argv[k]); };
        switch (arg->nargs_) {
            case Nargs::Zero:
                if (explicitValue) {
                    error(fmt::format("argument {}: ignored explicit argument '{}'", arg->displayName(), *explicitValue));
                }
                break;
            case Nargs::One:
                if (explicitValue) {
                    values.push_back(*explicitValue);
                } else if (isValue(next)) {
                    values.push_back(argv[next++]);
                } else {
                    error(fmt::format("argument {}: expected one argument", arg->displayName()));
                }
                break;
            case Nargs::Optional:
                if (explicitValue) {
                    values.push_back(*explicitValue);
                } else if (isValue(next)) {
                    // Takes the following text whenever it can be a value, even if a positional
                    // was meant. A "--" in between prevents that.
                    values.push_back(argv[next++]);
                }
                break;
            case Nargs::ZeroOrMore:
            case Nargs::OneOrMore:
                // An attached value comes first and the following ones join it: "--x=a b" gives a
                // and b. The run is greedy, so in "--x a b -- c" only c is left for the
                // positionals.
                if (explicitValue) values.push_back(*explicitValue);
                while (isValue(next)) values.push_back(argv[next++]);
                if (values.empty() && arg->nargs_ == Nargs::OneOrMore) {
                    error(fmt::format("argument {}: expected at least one argument", arg->displayName()));
                }
                break;
        }
        markSeen(arg);
        store(args, *arg, values);
        return next;
    };

    size_t i = 0;
    while (i < argv.size()) {
        const std::string& token = argv[i];
        if (!optionsEnded && token == "--") {
            // Only the first "--" is dropped; a later one is treated as ordinary text.
            optionsEnded = true;
            ++i;
            continue;
        }
        if (optionsEnded || !looksLikeOption(token)) {
            if (subDest_) {
                // The sub-command takes everything after its name.
                auto sub = std::find_if(subcommands_.begin(), subcommands_.end(),
                                        [&](const Subcommand& s) { return s.name == token; });
                if (sub == subcommands_.end()) {
                    std::vector<std::string> names;
                    for (const auto& s : subcommands_) names.push_back(s.name);
                    error(fmt::format("argument {}: invalid choice: '{}' (choose from {})",
                                      subMetavar_.empty() ? *subDest_ : subMetavar_, token, joinQuoted(names)));
                }
                // The parent's defaults and missing arguments are settled before the sub-command
                // is parsed, so an error of the parent comes first.
                applyDefaults(args, seen);
                std::vector<std::string> subArgv(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
                Args subArgs = sub->parser->parseImpl(subArgv, rest);
                // A field of the sub-command replaces one of the parent with the same destination,
                // and the sub-command's name is written last so that neither can hide it. subArgs
                // is a named variable because values() returns a reference into it.
                for (const auto& [dest, value] : subArgs.values()) args.set(dest, value);
                args.set(*subDest_, sub->name);
                return args;
            }
            // The position is kept so that surplus texts can later be put back in order with
            // unknown options.
            positionalTokens.emplace_back(i, token);
            ++i;
            continue;
        }

        std::string matched;
        // The whole token is tried first, which lets a declared "-ff" win over reading it as two
        // letters f.
        Argument* arg = findOption(token, matched);
        std::optional<std::string> explicitValue;
        if (arg == nullptr) {
            size_t eq = token.find('=');
            if (eq != std::string::npos) {
                arg = findOption(token.substr(0, eq), matched);
                // Splits at the first "=", so the value may contain more of them. "--name=" gives
                // an empty value, which differs from giving none.
                if (arg != nullptr) explicitValue = token.substr(eq + 1);
            }
        }
        if (arg == nullptr && token[1] != '-' && token.size() > 2) {
            // "-o0x9000" (a short option with its value attached) or "-qv"
            // (flags written together, possibly ending in one that takes a value).
            const std::string letters = token.substr(1);
            size_t pos = 0;
            bool used = false;
            // Flags are stored letter by letter until one takes a value or the letters run out.
            // "-qv" stores q and v and moves on by one token; in "-o0x9000" the o takes "0x9000"
            // as its value.
            while (pos < letters.size()) {
                std::string m;
                Argument* shortOption = findOption(std::string("-") + letters[pos], m);
                if (shortOption == nullptr) break;
                if (shortOption->nargs_ != Nargs::Zero) {
                    std::optional<std::string> attached;
                    // When the letter is the last one, nothing is attached and the value comes
                    // from the next token, as in "-qo file".
                    if (pos + 1 < letters.size()) attached = letters.substr(pos + 1);
                    i = consumeOption(shortOption, i, attached);
                    used = true;
                    break;
                }
                markSeen(shortOption);
                store(args, *shortOption, {});
                if (++pos == letters.size()) {
                    ++i;
                    used = true;
                }
            }
            if (used) continue;
            // Flags before the unknown letter have already been stored, so the token is reported
            // as an error here even under parseKnown.
            if (pos > 0) error("unrecognized arguments: " + token);
        }
        if (arg == nullptr) {
            if (rest == nullptr) error("unrecognized arguments: " + token);
            // Only the unknown option itself is set aside. A value after it is read as a token of
            // its own, normally as a positional text.
            extras.emplace_back(i, token);
            ++i;
            continue;
        }
        i = consumeOption(arg, i, explicitValue);
    }

    // Share the positional texts out among the positional arguments in
    // declaration order. The texts fill the longest run of leading positionals
    // they can satisfy, so that a short command line names the arguments that
    // are really missing (the last ones); within that run each takes what it
    // can while leaving enough for the ones after it.
    std::vector<const Argument*> positionals;
    for (const auto& arg : arguments_) {
        if (arg->positional()) positionals.push_back(arg.get());
    }
    const auto needsValue = [](const Argument* arg) {
        return arg->nargs_ == Nargs::One || arg->nargs_ == Nargs::OneOrMore;
    };
    size_t filled = 0;
    // Counts how many leading positionals the texts can satisfy; those that may stay empty cost
    // nothing. With two One arguments and one text, needed reaches 2 at the second and the run
    // ends at 1, so only the second is reported missing.
    for (size_t needed = 0; filled < positionals.size(); ++filled) {
        needed += needsValue(positionals[filled]) ? 1 : 0;
        if (needed > positionalTokens.size()) break;
    }
    size_t next = 0;
    for (size_t k = 0; k < filled; ++k) {
        const Argument* arg = positionals[k];
        size_t reserved = 0;
        // Keeps back one text for each later argument that needs one. For OneOrMore followed by
        // One and the texts a b c, one is reserved, so the first takes a and b and the second
        // takes c.
        for (size_t later = k + 1; later < filled; ++later) reserved += needsValue(positionals[later]) ? 1 : 0;
        const size_t left = positionalTokens.size() - next;
        // The comparison protects the unsigned subtraction from wrapping.
        const size_t available = left > reserved ? left - reserved : 0;
        size_t take = 0;
        switch (arg->nargs_) {
            // No check is needed: the run was chosen so that its needs are covered, and earlier
            // arguments left the reserved texts alone.
            case Nargs::One: take = 1; break;
            case Nargs::Optional: take = std::min<size_t>(1, available); break;
            case Nargs::ZeroOrMore:
            case Nargs::OneOrMore: take = available; break;
            case Nargs::Zero: take = 0; break;
        }
        std::vector<std::string> values;
        for (size_t t = 0; t < take; ++t) values.push_back(positionalTokens[next + t].second);
        next += take;
        // An Optional without a text is left unseen so that its default applies. A ZeroOrMore goes
        // on and stores an empty list, which counts as given, so its default is not used.
        if (take == 0 && arg->nargs_ != Nargs::ZeroOrMore) continue;  // the default applies
        markSeen(arg);
        store(args, *arg, values);
    }
    for (; next < positionalTokens.size(); ++next) extras.push_back(positionalTokens[next]);

    applyDefaults(args, seen);
    // With no sub-command named, the field exists but is empty; callers can tell by isSet().
    if (subDest_ && !args.has(*subDest_)) args.set(*subDest_, std::any{});

    if (!extras.empty()) {
        // Sorting the pairs by position restores the typed order of unknown options and surplus
        // positionals.
        std::sort(extras.begin(), extras.end());
        std::vector<std::string> texts;
        for (const auto& extra : extras) texts.push_back(extra.second);
        // Without a rest vector, unknown options have already ended the parse, so only surplus
        // positionals get here.
        if (rest == nullptr) error("unrecognized arguments: " + join(texts, " "));
        rest->insert(rest->end(), texts.begin(), texts.end());
    }
    return args;
}

// ---- usage and help ------------------------------------------------------

std::string ArgumentParser::formatUsage() const {
    std::vector<std::string> parts;
    for (const auto& arg : arguments_) {
        if (arg->positional()) continue;
        std::string part = arg->names_.front();
        std::string values = arg->formatValues();
        if (!values.empty()) part += " " + values;
        parts.push_back(arg->required_ ? part : "[" + part + "]");
    }
    for (const auto& arg : arguments_) {
        if (arg->positional()) parts.push_back(arg->formatValues());
    }
    if (subDest_) {
        std::vector<std::string> names;
        for (const auto& s : subcommands_) names.push_back(s.name);
        parts.push_back((subMetavar_.empty() ? "{" + join(names, ",") + "}" : subMetavar_) + " ...");
    }
    std::string head = "usage: " + prog_;
    // Continuation lines start below the first part, just after "usage: prog ".
    std::string indent(head.size() + 1, ' ');
    std::string text = head;
    size_t lineLength = text.size();
    for (const auto& part : parts) {
        // The second condition keeps the first part beside the program name even if it is too
        // long; breaking there would leave a bare first line.
        if (lineLength + 1 + part.size() > kHelpWidth && lineLength > head.size()) {
            text += "\n" + indent + part;
            lineLength = indent.size() + part.size();
        } else {
            text += " " + part;
            lineLength += 1 + part.size();
        }
    }
    return text + "\n";
}

std::string ArgumentParser::formatHelp() const {
    // Formats one entry: the invocation at the left, its help text wrapped in the right-hand
    // column.
    auto entry = [](const std::string& invocation, const std::string& help, size_t depth) {
        std::string text(2 + depth, ' ');
        text += invocation;
        std::vector<std::string> lines = wrap(help, kHelpWidth - kHelpColumn);
        if (lines.empty()) return text + "\n";
        // At least two blanks must separate the columns. "  --baud BAUD" has 13 characters and is
        // padded by 11; an invocation that fills more than 22 moves its help to the next line.
        if (text.size() + 2 > kHelpColumn) {
            text += "\n" + std::string(kHelpColumn, ' ');
        } else {
            text += std::string(kHelpColumn - text.size(), ' ');
        }
        text += lines.front() + "\n";
        for (size_t i = 1; i < lines.size(); ++i) text += std::string(kHelpColumn, ' ') + lines[i] + "\n";
        return text;
    };

    std::string text = formatUsage();
    if (!options_.description.empty()) {
        text += "\n";
        for (const auto& line : wrap(options_.description, kHelpWidth - 2)) text += line + "\n";
    }

    std::string positionalsText;
    for (const auto& arg : arguments_) {
        if (arg->positional()) positionalsText += entry(arg->metavarText(), arg->help_, 0);
    }
    if (subDest_) {
        std::vector<std::string> names;
        for (const auto& s : subcommands_) names.push_back(s.name);
        positionalsText += entry(subMetavar_.empty() ? "{" + join(names, ",") + "}" : subMetavar_, subHelp_, 0);
        // The extra depth of 2 indents the sub-command names below the line of their group.
        for (const auto& s : subcommands_) positionalsText += entry(s.name, s.help, 2);
    }
    // The heading appears only if there is something to list under it.
    if (!positionalsText.empty()) text += "\npositional arguments:\n" + positionalsText;

    std::string optionsText;
    for (const auto& arg : arguments_) {
        if (arg->positional()) continue;
        std::string values = arg->formatValues();
        std::vector<std::string> forms;
        // The value is repeated after each name, giving "-b BAUD, --baud BAUD".
        for (const auto& name : arg->names_) forms.push_back(values.empty() ? name : name + " " + values);
        optionsText += entry(join(forms, ", "), arg->help_, 0);
    }
    if (!optionsText.empty()) text += "\noptions:\n" + optionsText;
    return text;
}

// Help goes to the normal output, unlike the usage of an error. Printing does not end the parse;
// store() throws afterwards.
void ArgumentParser::printHelp() const { sink_.out(formatHelp()); }

// Callers depend on this not returning. parseImpl, for example, uses the sub-command iterator
// right after the error call for an unknown name, when it would still point past the end.
void ArgumentParser::error(const std::string& message) const {
    sink_.err(formatUsage());
    sink_.err(fmt::format("{}: error: {}\n", prog_, message));
    throw ExitRequest(2);
}

}  // namespace support::cli
