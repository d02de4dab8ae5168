// romwick's entry points: get_esp and get_efuses, which the updater uses to
// read one eFuse field, and main/_main, the eFuse command-line tool.
//
//     auto esp = efuse::get_esp(context, "/dev/ttyUSB0", 115200, "default_reset");
//     auto [efuses, operations] = efuse::get_efuses(*esp);
//     if (const efuse::EfuseField* rev2 = efuses->find("CHIP_VER_REV2")) ... rev2->get().asBool() ...
//
// Errors are loader::FatalError with the messages of the tool (and the link's
// own errors, passed through unchanged).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "efuse/connection.h"
#include "efuse/field_set.h"
#include "efuse/operations.h"
#include "loader/link_context.h"
#include "support/tool.h"

namespace loader {
class ESPLoader;
}

namespace efuse {

inline constexpr support::ToolStyle kRomwickStyle{"romwick", support::FatalStyle::PrefixedOnStdout, false};

// A connection: the virtual chip (virt), a loader of the named chip class
// (on an empty in-memory stream with skip_connect, else connected by
// connect_mode), or the detected chip's loader ("auto"). "esp32r1" connects
// like "default_reset". The link runs on the context's services and on
// `services` (a serial facility or stub images of the caller's own).
std::unique_ptr<Connection> get_esp(const support::ToolContext& context, const std::string& port, uint32_t baud,
                                    const std::string& connect_mode, const std::string& chip = "auto",
                                    bool skip_connect = false, bool virt = false, bool debug = false,
                                    const std::optional<std::string>& virt_efuse_file = std::nullopt,
                                    const loader::LinkServices& services = {});

// The chip's field set (read now, each eFuse word once, unless skip_connect)
// and its operation table, chosen by the connection's CHIP_NAME.
std::pair<std::shared_ptr<const EfuseFieldSet>, const OperationTable&> get_efuses(Connection& esp,
                                                                                  bool skip_connect = false,
                                                                                  bool debug_mode = false,
                                                                                  bool do_not_confirm = false);

// The command-line tool on an argument list (without the program name).
// With `esp` given, that loader object is the connection and no port is
// opened. Help and usage errors arrive as support::ExitRequest (help 0,
// usage error 2, no command 1).
void main(const std::vector<std::string>& argv, const support::ToolContext& context, loader::ESPLoader* esp = nullptr);

// The romwick program: main on the process's arguments through the shared runner.
int _main(int argc, char** argv);

}  // namespace efuse
