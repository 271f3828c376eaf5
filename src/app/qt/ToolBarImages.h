// The tool bar's images, drawn by the program itself.
#pragma once

#include <QIcon>

namespace tovrik {

// "Open QWK Packet": an open folder with a letter in it.
QIcon OpenPacketIcon();

}  // namespace tovrik
