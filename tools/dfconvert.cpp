// tools/dfconvert.cpp -- the dfconvert program: converts the drawings that its paths, folders
// and lists stand for (tools/dfconvert_batch.h), with the command line of
// tools/dfconvert_cli.h.
#include <iostream>

#include "platform/platform.h"
#include "tools/dfconvert_batch.h"
#include "tools/dfconvert_cli.h"

int main(int argc, char** argv) {
    DfconvertCommand cmd = dfconvert_parse(argc, argv);
    if (!cmd.run) {
        std::cout << cmd.out << std::flush;
        std::cerr << cmd.err << std::flush;
        return cmd.status;
    }
    DfconvertIo io{std::cin, std::cout, std::cerr, pf_is_terminal(2)};
    int status = dfconvert_run(cmd.settings, io);
    std::cout.flush();
    return status;
}
