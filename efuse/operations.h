// The operation table: the eFuse commands of a chip, by name.
//
// add_commands registers each command and its arguments on the second-stage
// parser; run() carries one out with the connection, the field set and the
// parsed arguments (and the run's context, for its output and standard input).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "efuse/connection.h"
#include "efuse/field_set.h"
#include "support/arg_parser.h"
#include "support/tool.h"

namespace efuse {

using Operation = std::function<void(Connection& esp, const EfuseFieldSet& efuses, const support::cli::Args& args,
                                     const support::ToolContext& context)>;

struct Command {
    std::string_view name;
    std::string_view help;
    void (*addArguments)(support::cli::ArgumentParser& parser);
    Operation run;
};

class OperationTable {
public:
    explicit OperationTable(std::vector<Command> commands) : commands_(std::move(commands)) {}

    // Registers every command as a sub-command of the parser.
    void add_commands(support::cli::ArgumentParser& subparsers, const EfuseFieldSet& efuses) const;
    // The command of that name, or null.
    const Command* find(std::string_view name) const;
    const std::vector<Command>& commands() const { return commands_; }

private:
    std::vector<Command> commands_;
};

// The summary's help text on the chip's protect bits, naming those no document states (guesses).
std::string protectionNote(const ChipDefs& chip);

// The operation table of a chip's definitions.
const OperationTable& operationsFor(const ChipDefs& chip);

// The commands, one function each (show_commands.cpp, burn_commands.cpp).
void summary(Connection& esp, const EfuseFieldSet& efuses, const support::cli::Args& args,
             const support::ToolContext& context);
void dump(Connection& esp, const EfuseFieldSet& efuses, const support::cli::Args& args,
          const support::ToolContext& context);
void get_field(Connection& esp, const EfuseFieldSet& efuses, const support::cli::Args& args,
               const support::ToolContext& context);
void burn_efuse(Connection& esp, const EfuseFieldSet& efuses, const support::cli::Args& args,
                const support::ToolContext& context);
void burn_bit(Connection& esp, const EfuseFieldSet& efuses, const support::cli::Args& args,
              const support::ToolContext& context);
void burn_key(Connection& esp, const EfuseFieldSet& efuses, const support::cli::Args& args,
              const support::ToolContext& context);
void write_protect_efuse(Connection& esp, const EfuseFieldSet& efuses, const support::cli::Args& args,
                         const support::ToolContext& context);
void read_protect_efuse(Connection& esp, const EfuseFieldSet& efuses, const support::cli::Args& args,
                        const support::ToolContext& context);

// The field of that name, or FatalError naming the chip.
const EfuseField& requireField(const EfuseFieldSet& efuses, std::string_view name);

}  // namespace efuse
