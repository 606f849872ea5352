/*
 * Hands the process arguments to QuendorApp::main and returns its result as the exit code.
 */
#include "QuendorApp.h"

int main(int argc, char** argv) { return quendor::QuendorApp::main(argc, argv); }
