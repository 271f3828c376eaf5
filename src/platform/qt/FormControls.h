// Placing the controls of the program's forms at their design positions.
#pragma once

#include <QWidget>

namespace tovrik {

// Names the control and puts it at left, top with the size given (pixels of the
// parent's client area); returns it for further settings.
template <class T>
T* Place(T* Widget, const char* Name, int Left, int Top, int Width, int Height) {
  Widget->setObjectName(Name);
  Widget->setGeometry(Left, Top, Width, Height);
  return Widget;
}

}  // namespace tovrik
