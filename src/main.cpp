/*
 * Hands argc and argv to run_app and returns its status.
 */
#include "lib/app.hpp"

int main(int argc, char** argv) { return quiverly::run_app(argc, argv); }
