// A loader's surroundings for the tests: fake clock, scripted port, fake
// serial facility and a capturing output sink.
#pragma once

#include <memory>

#include "fake_chip.h"
#include "loader/esp_loader.h"
#include "scripted_port.h"
#include "support/output_sink.h"

namespace loader::testing {

struct LinkFixture {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(clock);
    std::shared_ptr<FakeSerialFacility> facility = std::make_shared<FakeSerialFacility>();
    support::CapturingSink sink;

    LoaderOptions options(bool trace = false, uint32_t baud = 115200) const {
        return LoaderOptions{.baud = baud, .trace_enabled = trace};
    }
    // The fake clock and serial facility, printing to the capturing sink.
    LinkContext context() {
        LinkContext link(sink, LinkServices{.serial = facility});
        link.clock = clock;
        return link;
    }

    template <class Loader = ESPLoader>
    std::unique_ptr<Loader> make(bool trace = false) {
        return std::make_unique<Loader>(context(), port, options(trace));
    }

    // All bytes the host wrote since the last call, as request packets.
    std::vector<Bytes> sentPackets() {
        Bytes all;
        for (const auto& w : port->writes) all.insert(all.end(), w.begin(), w.end());
        port->writes.clear();
        return unframe(all);
    }
};

inline Bytes hexBytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

}  // namespace loader::testing
