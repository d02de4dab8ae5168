// Running one long blocking call on a worker thread while the calling
// thread stays alive.
//
//     auto [result, failure] = asyncCall(
//         [&](const support::ToolContext& context) { return efuse::get_esp(..., context); },
//         ui.verboseWriter(), ui.verboseWriter(), [&] { ui.pump(); });
//     if (failure) std::rethrow_exception(failure);
//
// The target gets a tool context with the services given (environment,
// cancel token, clock) and a sink that carries what it prints back to
// the calling thread (a support::QueueSink: never a terminal); there the
// text goes, in order, to stdoutWriter or stderrWriter by the stream it was
// meant for, while the call runs. The calling thread calls waitTask over and
// over until the target ends, with a pause of a few milliseconds between
// calls. Whatever the target throws, a request to end the process included,
// comes back whole as the failure; asyncCall itself never throws it.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/updater_ui.h"
#include "support/output_sink.h"
#include "support/tool.h"

namespace app {

template <typename T>
struct AsyncResult {
    std::optional<T> result;      // absent when the target failed
    std::exception_ptr failure;   // null when the target returned
};

// The pause between two calls of waitTask.
inline constexpr double kAsyncWaitPause = 0.002;

namespace detail {

// Runs body on a new thread and delivers its output as described above;
// gives what body threw. When body succeeded but a writer failed, the
// writer's failure is given instead (output that was not shown must not
// pass for a clean run). A failure of waitTask is thrown once the worker
// has ended: the worker is always joined.
std::exception_ptr runOnWorker(const std::function<void(const support::ToolContext&)>& body,
                               support::OutputSink& stdoutWriter, support::OutputSink& stderrWriter,
                               const WaitTask& waitTask, const support::ToolServices& services);

}  // namespace detail

template <typename Target, typename R = std::invoke_result_t<Target, const support::ToolContext&>,
          typename Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>>
AsyncResult<Stored> asyncCall(Target&& target, support::OutputSink& stdoutWriter = support::processSink(),
                              support::OutputSink& stderrWriter = support::processSink(), const WaitTask& waitTask = {},
                              const support::ToolServices& services = {}) {
    AsyncResult<Stored> outcome;
    std::optional<Stored> result;
    outcome.failure = detail::runOnWorker(
        [&](const support::ToolContext& context) {
            if constexpr (std::is_void_v<R>) {
                target(context);
                result.emplace();
            } else {
                result.emplace(target(context));
            }
        },
        stdoutWriter, stderrWriter, waitTask, services);
    if (!outcome.failure) outcome.result = std::move(result);
    return outcome;
}

}  // namespace app
