#pragma once
// The program's answer to a second launch: bring the running copy forward.
#include <string>
#include <vector>

namespace vessa {
class Shell;
}

namespace parlando {

/// The second-instance callback: applies the shell's focus rule to the first window of the shell's
/// window map (not necessarily "main"). The launch's arguments and directory are not used: the program
/// has no command line of its own.
void focus_running_instance(vessa::Shell& shell, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace parlando
