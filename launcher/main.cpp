/*
 * Enters the launcher through nuvrek::run, which ends the process itself.
 */
#include "app/app.hpp"

int main(int argc, char** argv) { return nuvrek::run(argc, argv); }
