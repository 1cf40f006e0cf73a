#pragma once
// The program's own picture: a disc with a play mark. It is the application's window icon,
// so every window, the tray icon and the desktop's task list show it.
#include <QtGui/QIcon>

namespace qv {

// The picture at the usual icon sizes, 16 to 256 pixels.
QIcon ProgramIcon();

// Makes ProgramIcon() the application's window icon unless the application has one;
// windows with an icon of their own keep it.
void UseProgramIcon();

} // namespace qv
