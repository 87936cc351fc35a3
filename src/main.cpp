/*
 * Passes the arguments to the shell and returns its status.
 */
#include "shell/run.hpp"

int main(int argc, char** argv) {
    return ombrevia::shell::run(argc, argv);
}
