/*
 * Starts the program and exits with 0 once kolvex::run returns.
 */
#include "platform/run.hpp"

int main() {
  kolvex::run();
  return 0;
}
