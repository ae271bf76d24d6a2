/*
 * Hands the process to process_entry, whose return value becomes the exit code.
 */
#include "startup.h"

int main(int argc, char** argv) { return parlando::process_entry(argc, argv, parlando::shell_main); }
