// Velnara TV: the program entry.
#include "program.h"

int main() { return velnara::ui::RunProgram(); }
