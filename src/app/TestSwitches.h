#pragma once

class AppContext;
class PictavoApp;
class QThreadPool;
struct StartupError;

// Switches of the tests that drive the real binary; read from the environment, unset in normal
// use.
namespace testswitches {

// Once the app is made, before it starts:
//   PICTAVO_TEST_BROWSER_LOG=file   addresses the app opens are appended there, no browser
//   PICTAVO_TEST_SIGN_UP=1          opens the sign-up page once the window shows (the click)
//   PICTAVO_TEST_CLICK=name,...     clicks each named button once it shows (a user's clicks)
//   PICTAVO_SCREENSHOT=file.png     the main window is saved there once the workspace shows
//                                   with the user's credits; the app then quits
//   PICTAVO_TEST_SHOTS=name=file.png,...  the main window is saved to each file once a widget
//                                   of that name shows (before a click of the same moment)
//   PICTAVO_TEST_QUIT_DURING_DECODE=file:file...  once the window has painted, the files are
//                                   decoded as chosen input images are (one after another); once
//                                   the decode runs, a render on renderPool logs and quits
//                                   through Ctrl+Q's action
void install(PictavoApp& app, AppContext& ctx, QThreadPool* renderPool);

// A start-up error in place of its dialog:
//   PICTAVO_TEST_STARTUP_ERROR=file  the error is written there (JSON)
// False when the switch is unset, and the dialog is for the user.
bool writeStartupError(const StartupError& error);

}  // namespace testswitches
