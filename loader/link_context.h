// The services the link runs on, handed down as one value from a tool's
// entry to every loader object of its run.
//
//     loader::LinkContext link(context);                  // a tool's context: its sink, environment, cancel, clock
//     link.serial = std::make_shared<MyFacility>();       // a caller's own serial ports (tests)
//     auto esp = loader::connect_to_chip(link, request);  // the request says only what was asked
//
// A LinkContext is built once, from the tool's support::ToolContext (or from
// a sink alone, for the process's own services), and copied whole: the
// tool's services arrive as their one struct (support::ToolServices), so a
// service added there reaches the link without further edits. Loader
// objects keep their own copy, so a loader may outlive the context it was
// made from; the sink must outlive every loader made with it.
#pragma once

#include <memory>

#include "loader/serial_facility.h"
#include "loader/stub_image.h"
#include "support/output_sink.h"
#include "support/tool.h"

namespace loader {

// The link's own services, which a caller may replace; null: the process's.
struct LinkServices {
    // How ports are opened and listed; null: the process's serial facility.
    std::shared_ptr<const SerialFacility> serial = nullptr;
    // The flasher stub images run_stub uploads; null: the program's own.
    std::shared_ptr<const StubImageTable> stubImages = nullptr;
};

// The environment variable that tells the link it runs on a test rig
// without strapping pins: the ESP32-S2's reset over USB skips its strapping check.
inline constexpr const char* kTestingVariable = "ROMLINK_TESTING";

struct LinkContext : support::ToolServices, LinkServices {
    // Where the link prints; the system clock, no cancel, an empty
    // environment and the services given.
    explicit LinkContext(support::OutputSink& outputSink, LinkServices services = {})
        : LinkServices(std::move(services)), sink(outputSink) {}
    // A tool's sink, environment, cancel token and clock, and the services given.
    explicit LinkContext(const support::ToolContext& tool, LinkServices services = {})
        : support::ToolServices(tool), LinkServices(std::move(services)), sink(tool.sink) {}

    // Where the link's lines ("Connecting...", the trace) go.
    support::OutputSink& sink;

    bool testing() const { return env.has(kTestingVariable); }
};

}  // namespace loader
