// camapp: the camera's application program.
#include <cstdio>

#include "platform/board.h"

int main(int argc, char** argv) {
  if (BOARD_Init(&argc, argv) != 0) return 2;
  std::printf("camapp: board root %s, port offset %d\n", BOARD_Root().c_str(), BOARD_PortOffset());
  return 0;
}
