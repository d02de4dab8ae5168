// Describing caught failures in the user's words: the kind of failure by
// what it means (a file, memory, the system, the program itself), never by
// the type or library names of the code that raised it.
#include "app/error_text.h"

#include <filesystem>
#include <ios>
#include <new>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "support/errors.h"

namespace app {

std::string describeError(const std::exception_ptr& failure) {
    if (!failure) return "no error";
    try {
        std::rethrow_exception(failure);
    } catch (const support::ToolError& error) {
        return fmt::format("{}: {}", error.kind(), error.what());
    } catch (const support::ExitRequest& request) {
        return fmt::format("Exit request: the operation asked to end the process with status {}", request.status());
    } catch (const std::bad_alloc&) {
        return "Out of memory: the operation needed more memory than the system could give";
    } catch (const std::filesystem::filesystem_error& error) {
        const std::string path = error.path1().empty() ? "" : fmt::format(" ('{}')", error.path1().string());
        return fmt::format("File error: {}{}", error.code().message(), path);
    } catch (const std::ios_base::failure&) {
        // Its own text is the library's; what matters is that a file failed.
        return "File error: a file could not be read or written";
    } catch (const std::system_error& error) {
        return fmt::format("System error: {}", error.code().message());
    } catch (const std::logic_error& error) {
        return fmt::format("Internal error: {}", error.what());
    } catch (const std::exception& error) {
        return fmt::format("Unexpected error: {}", error.what());
    } catch (...) {
        return "Unknown error: the operation failed with something that is not an exception";
    }
}

}  // namespace app
