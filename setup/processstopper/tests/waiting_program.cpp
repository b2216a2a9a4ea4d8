// Waits to be ended by a signal, at most 60 s, so a failed test leaves
// nothing running.
#include <unistd.h>

int main() {
  sleep(60);
  return 0;
}
