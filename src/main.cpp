#include "app/run.h"

int main(int argc, char** argv) { return quorvel::run(argc, argv); }
