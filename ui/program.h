// The program's start-up, run and shutdown, in their order.
#pragma once

namespace velnara::ui {

// Creates the application, the main window and the hidden notice window, runs
// until the main window is closed, and gives back the exit status.
int RunProgram();

}  // namespace velnara::ui
