// The standard error box, the simple message dialog, and the default handler
// that shows every error a handler lets out.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velnara::ui {

// The application's title: the executable's file name up to its first dot,
// its first letter as it is and the rest in lower case.
std::string ApplicationTitleFor(std::string_view executable_path);
const std::string& ApplicationTitle();

// The error box's text: the message with a full stop added when its last
// character sorts after ".".
std::string ErrorBoxText(std::string_view message);

enum class BoxKind { kError, kMessage };

// Both are modal with one OK button, captioned with the application's title,
// their text plain (never markup).
void ShowErrorBox(std::string_view message);
void ShowMessage(std::string_view text);

// Tests put a recorder in place of the dialogs; an empty function restores
// them. The recorder gets the caption and the text as shown.
using BoxRecorder =
    std::function<void(BoxKind, const std::string& caption, const std::string& text)>;
void SetBoxRecorder(BoxRecorder recorder);
// An observer is told of each dialog just before it is shown, and the dialog
// is shown all the same (the end-to-end test build logs them).
void SetBoxObserver(BoxRecorder observer);

// Shows the exception being handled (call inside a catch block) in the
// standard error box.
void ShowCurrentException();

// Routes every exception that leaves a gtkmm signal handler to the error box.
void InstallDefaultExceptionHandler();

}  // namespace velnara::ui
