// tools/dfconvert.cpp -- the dfconvert program: reads its command line and converts the
// drawings that its paths, folders and lists stand for, in one archive run of the conversion
// library (tools/dfconvert_cli.h, dfdraw/archive.h).
#include <cerrno>
#include <exception>
#include <iostream>
#include <new>

#include "platform/platform.h"
#include "platform/system_info.h"
#include "tools/dfconvert_cli.h"

namespace {

int run(int argc, char** argv) {
    DfconvertCommand cmd = dfconvert_parse(argc, argv);
    if (!cmd.run) {
        errno = 0;
        std::cout << cmd.out << std::flush;
        if (!std::cout && !cmd.out.empty()) {
            int err = errno;
            std::cerr << "dfconvert: standard output: "
                      << (err != 0 ? pf_error_text(err) : std::string("write error")) << "\n";
            return cmd.status != 0 ? cmd.status : 1;
        }
        std::cerr << cmd.err << std::flush;
        return cmd.status;
    }
    DfconvertIo io{std::cin, std::cout, std::cerr, pf_is_terminal(2), 0};
    int status = dfconvert_run(cmd.settings, io);
    std::cout.flush();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // A reader of standard output that goes away (`dfconvert -v -r DIR | head -1`) makes
    // writes fail, which the run notices and ends on, instead of a signal that would end the
    // process in the middle of a conversion.
    pf_ignore_broken_pipe();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "dfconvert: DF Error: Out of Memory!\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "dfconvert: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "dfconvert: stopped on an unknown failure\n";
    }
    return 1;
}
