// The engine's seams live on each run's context. Tests that make many controls, or whose helpers make
// their own, set the seams once on TestSeams(); every SeamedControl starts with a copy of them.
#pragma once

#include "engine/install_control.h"

inline engine::StepSeams& TestSeams() {
    static engine::StepSeams seams;
    return seams;
}

class SeamedControl : public InstallControl {
  public:
    SeamedControl() noexcept { context.seams = TestSeams(); }
};
