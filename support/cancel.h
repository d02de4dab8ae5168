// Cancelling a tool run from another thread.
//
// The updater hands a tool a CancelToken and keeps the CancelSource. A tool
// checks the token between packets and in every wait; once the source has
// asked, check() throws Cancelled and the run unwinds through its normal
// error path, closing what it opened.
#pragma once

#include <atomic>
#include <memory>

#include "support/errors.h"

namespace support {

class Cancelled : public ToolError {
public:
    Cancelled() : ToolError("The operation was cancelled") {}
    std::string_view kind() const override { return "Cancelled"; }
};

class CancelToken {
public:
    // A token that is never cancelled.
    CancelToken() = default;

    bool cancelled() const { return flag_ && flag_->load(std::memory_order_acquire); }
    void check() const {
        if (cancelled()) throw Cancelled();
    }

private:
    friend class CancelSource;
    explicit CancelToken(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    std::shared_ptr<const std::atomic<bool>> flag_;
};

class CancelSource {
public:
    CancelSource() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() { flag_->store(true, std::memory_order_release); }
    CancelToken token() const { return CancelToken(flag_); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace support
