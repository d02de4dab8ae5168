// The worker thread of asyncCall and the delivery of its output.
#include "app/async_call.h"

#include <atomic>
#include <thread>

namespace app::detail {

namespace {

// Hands the chunks to their writers; after a writer has failed, the rest is dropped.
void deliver(support::QueueSink& queue, support::OutputSink& stdoutWriter, support::OutputSink& stderrWriter,
             std::exception_ptr& writerFailure) {
    // The loop still runs through the chunks once a writer has failed, so they are discarded
    // instead of appearing after a gap.
    for (auto& chunk : queue.take()) {
        if (writerFailure) continue;
        try {
            if (chunk.stream == support::Stream::Out) {
                stdoutWriter.write(support::Stream::Out, chunk.text);
            } else {
                stderrWriter.write(support::Stream::Err, chunk.text);
            }
        } catch (...) {
            // The failure is kept rather than thrown, because an exception leaving here would
            // unwind runOnWorker() while its thread is still joinable, and that ends the process.
            writerFailure = std::current_exception();
        }
    }
}

}  // namespace

std::exception_ptr runOnWorker(const std::function<void(const support::ToolContext&)>& body,
                               support::OutputSink& stdoutWriter, support::OutputSink& stderrWriter,
                               const WaitTask& waitTask, const support::ToolServices& services) {
    support::QueueSink queue;
    const support::ToolContext context(queue, services);

    std::exception_ptr failure;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            body(context);
        } catch (...) {
            failure = std::current_exception();
        }
        done.store(true, std::memory_order_release);
    });

    std::exception_ptr writerFailure;
    std::exception_ptr waitFailure;
    while (!done.load(std::memory_order_acquire)) {
        deliver(queue, stdoutWriter, stderrWriter, writerFailure);
        if (waitTask && !waitFailure) {
            try {
                waitTask();
            } catch (...) {
                waitFailure = std::current_exception();
            }
        }
        queue.waitForData(kAsyncWaitPause);
    }
    worker.join();
    deliver(queue, stdoutWriter, stderrWriter, writerFailure);
    if (!writerFailure) {
        try {
            stdoutWriter.flush();
            if (&stderrWriter != &stdoutWriter) stderrWriter.flush();
        } catch (...) {
            writerFailure = std::current_exception();
        }
    }
    if (waitFailure) std::rethrow_exception(waitFailure);
    // Output that could not be written must not pass for a clean run.
    if (!failure && writerFailure) return writerFailure;
    return failure;
}

}  // namespace app::detail
