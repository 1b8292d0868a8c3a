/*
 * Passes the process arguments to lp::entry::Main and returns its status.
 */
#include "entry/entry.h"

int main(int argc, char** argv) { return lp::entry::Main(argc, argv); }
