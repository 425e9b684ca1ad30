// Entry point of odr_check: the executable exists to be linked (see
// mml_odr_check in cmake/mml.cmake), never to be run for anything.
int main() { return 0; }
