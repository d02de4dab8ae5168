// Describing caught failures.
#include "app/error_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

#include "support/errors.h"

namespace app {

namespace {

std::string typeName(const std::type_info& type) {
    int status = 0;
    // The demangled name is allocated with malloc, hence std::free as the deleter. When demangling
    // fails the raw type name is used.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

std::string describeError(const std::exception_ptr& failure) {
    if (!failure) return "no error";
    try {
        // An exception_ptr cannot be inspected directly, so it is rethrown and sorted by the
        // handlers, the specific types ahead of std::exception.
        std::rethrow_exception(failure);
    } catch (const support::ToolError& error) {
        return fmt::format("{}: {}", error.kind(), error.what());
    } catch (const support::ExitRequest& request) {
        return fmt::format("Exit request: the operation asked to end the process with status {}", request.status());
    } catch (const std::exception& error) {
        // typeid on the reference gives the thrown object's own type, so a std::runtime_error with
        // text "x" gives "std::runtime_error: x".
        return fmt::format("{}: {}", typeName(typeid(error)), error.what());
    } catch (...) {
        return "Unknown error: the operation failed with something that is not an exception";
    }
}

}  // namespace app
