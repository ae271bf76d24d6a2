#pragma once
// "plugin:process|...": ending and restarting the program from a page.
//   exit {code?} -> (the program ends with `code`, default 0, through the shell's normal end)
//   restart {}   -> (a new copy starts, then this one ends with 0)
#include "plugin.h"

namespace vessa {

class ProcessPlugin : public Plugin {
public:
    ProcessPlugin();
    std::string name() const override { return "process"; }
    void setup(Shell& shell) override;

private:
    Shell* m_shell = nullptr;
};

}  // namespace vessa
