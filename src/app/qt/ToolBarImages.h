// The tool bar's images, drawn by the program itself.
#pragma once

#include <QIcon>

namespace tovrik {

// "Open QWK Packet": an open folder with a letter in it.
QIcon OpenPacketIcon();
// "Get Mail": a letter with an arrow coming down onto it.
QIcon GetMailIcon();

}  // namespace tovrik
