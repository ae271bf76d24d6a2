#pragma once
// "plugin:process|...": ending and restarting the program from a page.
//   exit {code?} -> (the program ends with `code`, default 0, through the shell's normal end)
//   restart {}   -> (a new copy starts, then this one ends with 0)
#include <filesystem>

#include "core/result.h"
#include "plugin.h"

namespace vessa {

/// The running program's executable as it was at start. Taken once, early: an update may move the
/// running file away, and a restart must start the installed program, not the replaced file.
const std::filesystem::path& program_path();

/// Starts a new copy of the program (after giving up the single-instance guard, so that the copy
/// runs as the first one), then ends this one with exit code 0 through the shell's normal end (the
/// plugins' exit event runs). Main thread. An error when no copy could be started; this copy then
/// goes on running.
Result<void> restart_program();

class ProcessPlugin : public Plugin {
public:
    std::string name() const override { return "process"; }
    void setup(Shell& shell) override;
    bool handles(std::string_view command) const override;
    void invoke(const InvokeRequest& request, Reply reply) override;
};

}  // namespace vessa
