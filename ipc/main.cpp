/*
 * Entry point: hands argc and argv to run_main and returns its status.
 */
#include "ipc/modes.hpp"

int main(int argc, char** argv) { return glimmets::run_main(argc, argv); }
