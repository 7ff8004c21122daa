/* Something to install over while it runs: it does nothing for two minutes, so that a test
   that loses track of it leaves nothing behind for long. */
#include <windows.h>

int main(void) {
  Sleep(120000);
  return 0;
}
