// The reset wiring between host lines and chip pins (see reset_circuit.h).
#include "sim/chip/reset_circuit.h"

namespace sim {

ResetCircuitModel::Edge ResetCircuitModel::apply(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
    const bool wasInReset = inReset_;
    inReset_ = rts && !dtr;  // the same condition on both circuits
    Edge edge = Edge::None;
    if (!wasInReset && inReset_) edge = Edge::EnFell;
    if (wasInReset && !inReset_) edge = Edge::EnRose;

    if (kind_ == ResetCircuit::UsbJtagSerial) {
        // A release of both lines withdraws the request, unless it is the
        // release that ends the reset: that boot reads the request first
        // (downloadStrap, then consumeDownloadRequest).
        if (dtr && !rts)
            downloadRequested_ = true;
        else if (!dtr && !rts && edge != Edge::EnRose)
            downloadRequested_ = false;
    }
    return edge;
}

bool ResetCircuitModel::downloadStrap() const {
    if (kind_ == ResetCircuit::AutoReset) return dtr_ && !rts_;
    return downloadRequested_;
}

}  // namespace sim
