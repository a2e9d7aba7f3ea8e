// The tessary command-line tool: one process runs one command and exits with 0 or 1.
#include "cli/command.h"
#include "commands/table.h"

int main(int argc, char** argv) { return tessary::cli::Main(argc, argv, tessary::commands::Table()); }
