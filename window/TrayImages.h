#pragma once
// The two pictures of the tray icon, drawn at the usual tray sizes: image 0 idle (a parcel),
// image 1 busy (an hourglass on a red disc, plain to see at 16 px).
#include <QIcon>
#include <array>

std::array<QIcon, 2> MakeTrayImages();
