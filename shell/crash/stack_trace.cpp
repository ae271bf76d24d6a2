/*
 * Captures the calling thread's stack as plain addresses and, as a separate step, turns such
 * addresses into JSON frames. Both steps allocate memory, so they suit the terminate path; the
 * signal handler calls backtrace() itself and writes bare addresses.
 */
#include "crash/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "crash/system_info.h"

namespace crash {
namespace {

std::string address_text(std::uintptr_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
    return text;
}

std::string demangle(const char* name) {
    int status = 0;
    // __cxa_demangle() returns a malloc'ed buffer, so it must be released with free(). On failure,
    // as for a plain C symbol, the raw name is used.
    const std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                               &std::free);
    return (status == 0 && readable) ? std::string(readable.get()) : std::string(name);
}

}  // namespace

// With skip = 2 the copy starts at index 3; if the stack has no more frames than that, the result
// is empty.
std::vector<std::uintptr_t> capture_stack(std::size_t skip) {
    std::array<void*, 128> frames{};
    const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
    std::vector<std::uintptr_t> addresses;
    // +1: this function's own frame.
    for (int i = static_cast<int>(skip) + 1; i < count; ++i)
        addresses.push_back(reinterpret_cast<std::uintptr_t>(frames[static_cast<std::size_t>(i)]));
    return addresses;
}

nlohmann::json stack_frames(const std::vector<std::uintptr_t>& innermost_first, bool symbolicate) {
    auto frames = nlohmann::json::array();
    // Walks the input backwards, since it comes innermost first and the output needs the outermost
    // frame first.
    for (auto it = innermost_first.rbegin(); it != innermost_first.rend(); ++it) {
        nlohmann::json frame = {{"instruction_addr", address_text(*it)}};
        Dl_info info{};
        // When dladdr() finds no module for the address, the frame keeps only its instruction
        // address.
        if (symbolicate && dladdr(reinterpret_cast<void*>(*it), &info) != 0) {
            if (info.dli_fname != nullptr) frame["package"] = reported_module_name(info.dli_fname);
            if (info.dli_fbase != nullptr)
                frame["image_addr"] = address_text(reinterpret_cast<std::uintptr_t>(info.dli_fbase));
            // A module can be known without a matching symbol, so the function fields depend on
            // their own check.
            if (info.dli_sname != nullptr) {
                frame["function"] = demangle(info.dli_sname);
                frame["symbol_addr"] = address_text(reinterpret_cast<std::uintptr_t>(info.dli_saddr));
            }
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

void prepare_unwinder() {
    std::array<void*, 4> frames{};
    backtrace(frames.data(), static_cast<int>(frames.size()));
}

}  // namespace crash
