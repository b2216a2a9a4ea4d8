// The program's icon from its own resources: an icon file (type "Icon")
// holding the picture at several sizes, every size kept, so the window
// system takes the large one for task switching and the small one for the
// title bar.
#pragma once

#include <QIcon>

// Null when the program has no such resource or none of its pictures reads.
QIcon LoadProgramIcon(int id);
