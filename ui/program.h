// The program's start-up, run and shutdown, in their order.
#pragma once

#include <memory>

#include "channel_files.h"
#include "startup.h"
#include "text_file.h"

namespace velnara::ui {

// The channel files read on a thread of their own from here on. Only in a
// process the start-up room prepared (`prepared` stands for it): the room's
// changes to the environment would race the thread.
std::unique_ptr<ChannelFilesReader> StartReadingChannelFiles(const PreparedProcess& prepared,
                                                             FileOps& file_ops = SystemFileOps());

// What the program has before GTK starts, made in the order of the members:
// the process prepared, then the channel files' reading begun (only where
// `read_channel_files`).
struct ProgramStart {
  explicit ProgramStart(bool read_channel_files, FileOps& file_ops = SystemFileOps());

  PreparedProcess process;
  std::unique_ptr<ChannelFilesReader> channel_files;
};

// Creates the application, the main window and the hidden notice window, runs
// until the main window is closed, and gives back the exit status.
int RunProgram();

}  // namespace velnara::ui
