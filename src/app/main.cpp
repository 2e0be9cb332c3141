// quillet: the test runner window.
#include "app/internal/quillet_application.h"

int main(int argc, char** argv) { return quillet::RunQuillet(argc, argv); }
