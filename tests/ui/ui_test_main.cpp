// The window tests run inside one application object on the test display,
// under the program's skin, with the desktop's URI handler replaced by a
// recorder.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "message_boxes.h"
#include "skin.h"

namespace {

// A desktop whose default web browser writes each address it is given to
// $VELNARA_URI_LOG.
std::filesystem::path InstallRecordingUriHandler() {
  char tmpl[] = "/tmp/velnara-desktop-XXXXXX";
  const std::filesystem::path home = mkdtemp(tmpl);
  std::filesystem::create_directories(home / "data/applications");
  std::filesystem::create_directories(home / "config");
  const auto script = home / "record-uri.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$VELNARA_URI_LOG\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::ofstream(home / "data/applications/velnara-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;\nNoDisplay=true\n";
  std::ofstream(home / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=velnara-test-browser.desktop\n";
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("VELNARA_URI_LOG", (home / "uri.log").c_str(), 1);
  return home;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  const std::filesystem::path desktop = InstallRecordingUriHandler();
  auto app = Gtk::Application::create("org.velnara.VelnaraTV.Tests", Gio::APPLICATION_NON_UNIQUE);
  app->register_application();
  velnara::ui::InstallDefaultExceptionHandler();
  velnara::ui::InstallSkin();
  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(desktop, ignored);
  // The results are in: the process ends here, without tearing down the
  // toolkit (on a loaded machine that teardown once kept a finished test's
  // process alive past its time-out).
  std::fflush(nullptr);
  _exit(status);
}
