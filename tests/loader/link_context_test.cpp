// The link's services arrive whole: what a tool's context holds reaches
// every loader object of the run, the stub loader that takes over included.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_chip.h"
#include "link_fixture.h"
#include "loader/chips.h"
#include "loader/link_context.h"
#include "loader/stub_loaders.h"
#include "support/tool.h"

namespace loader::testing {
namespace {

TEST(LinkContext, AToolsServicesReachEveryLoaderObjectOfTheRun) {
    LinkFixture rig;
    FakeChip chip(esp32Traits(), 0x00F01D83);
    chip.attach(*rig.port);
    rig.facility->ports["/dev/ttyUSB7"] = rig.port;

    support::ToolContext tool(rig.sink);
    // Clock, variable and cancel token are set before the LinkContext is built from the tool, so
    // the test does not depend on later changes getting through.
    tool.clock = rig.clock;
    tool.env.set(kTestingVariable, "1");
    support::CancelSource cancel;
    tool.cancel = cancel.token();
    const LinkContext link(tool, LinkServices{.serial = rig.facility});

    ESP32ROM rom(link, std::string("/dev/ttyUSB7"));
    std::unique_ptr<ESPLoader> stub = rom.make_stub_loader();
    // One entry shows that the stub loader took over the ROM loader's port; opening it again would
    // add a second.
    EXPECT_EQ(rig.facility->opened, std::vector<std::string>{"/dev/ttyUSB7"});
    // The cast gives both list elements the same pointer type, which the braced list needs to
    // deduce one.
    for (ESPLoader* esp : {static_cast<ESPLoader*>(&rom), stub.get()}) {
        SCOPED_TRACE(esp->IS_STUB() ? "stub loader" : "ROM loader");
        EXPECT_EQ(&esp->sink(), &rig.sink);
        EXPECT_EQ(esp->link().clock, rig.clock);
        EXPECT_EQ(esp->link().serial, rig.facility);
        EXPECT_TRUE(esp->link().testing());
        EXPECT_NE(esp->link().stubImages, nullptr) << "the program's own images fill in";
    }

    // Cancelling comes after both loaders exist, so each must consult the shared token at the time
    // of the read. The attached chip could answer, but the result has to be Cancelled.
    cancel.cancel();
    EXPECT_THROW(rom.read_reg(0x3FF5A004), support::Cancelled);
    EXPECT_THROW(stub->read_reg(0x3FF5A004), support::Cancelled);
}

TEST(LinkContext, ASinkAloneGivesTheProcesssOwnServices) {
    support::CapturingSink sink;
    const LinkContext link(sink);
    EXPECT_EQ(&link.sink, &sink);
    EXPECT_NE(link.clock, nullptr);
    EXPECT_FALSE(link.cancel.cancelled());
    EXPECT_FALSE(link.testing());
}

}  // namespace
}  // namespace loader::testing
