// How the host's DTR and RTS lines reach the chip's EN and GPIO0 pins.
//
// Development boards put two NPN transistors between the USB-serial bridge
// and the chip (the lines are active low at the bridge's pins, so an
// asserted line is a low pin):
//
//   Q1: base <- DTR pin, emitter <- RTS pin, collector -> EN
//   Q2: base <- RTS pin, emitter <- DTR pin, collector -> GPIO0
//
// Q1 conducts, pulling EN low (chip in reset), when its base is high and its
// emitter low: DTR released and RTS asserted. Q2 pulls GPIO0 low (download
// strap) when DTR is asserted and RTS released. With both lines asserted or
// both released neither transistor conducts, so opening a port (both lines
// equal) never resets the chip:
//
//   EN low    = RTS && !DTR
//   GPIO0 low = DTR && !RTS
//
// Chips with their own USB-JTAG-serial port decode the lines internally: the
// chip is held in reset while RTS is asserted and DTR released, and a
// download boot is requested by DTR asserted with RTS released before that
// reset; releasing both lines outside reset withdraws the request.
#pragma once

#include "sim/chip/scenario.h"

namespace sim {

class ResetCircuitModel {
public:
    enum class Edge { None, EnFell, EnRose };

    explicit ResetCircuitModel(ResetCircuit kind) : kind_(kind) {}

    // Applies the host's lines (true = asserted) and tells what EN did.
    Edge apply(bool dtr, bool rts);

    bool inReset() const { return inReset_; }
    // Whether the chip would boot into download mode if EN rose now: GPIO0
    // held low (auto-reset) or a pending download request (USB-JTAG-serial).
    bool downloadStrap() const;
    // Called by the boot that read downloadStrap(): a request serves one boot.
    void consumeDownloadRequest() { downloadRequested_ = false; }
    ResetCircuit kind() const { return kind_; }

private:
    ResetCircuit kind_;
    bool dtr_ = false;
    bool rts_ = false;
    bool inReset_ = false;
    bool downloadRequested_ = false;  // USB-JTAG-serial only
};

}  // namespace sim
