// kestrova-workspace: the desktop program. It takes no arguments.
#include "lib.hpp"

int main() { kestrova::run_application(); }
