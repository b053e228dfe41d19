// tools/dfconvert.cpp -- the dfconvert program: reads its command line and converts the
// drawings that its paths, folders and lists stand for, in one archive run of the conversion
// library (tools/dfconvert_cli.h, dfdraw/archive.h).
#include <cerrno>
#include <csignal>
#include <exception>
#include <iostream>
#include <new>

#include "tools/dfconvert_cli.h"
#include "tools/face.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

// SIGINT or SIGTERM: the run starts no further drawing and ends once those running have
// finished. The handler is taken back at once, so a second signal ends the process at once
// (which leaves every drawing whole all the same: see the run's steps).
void on_signal(int signo) { interrupted = signo; }

void catch_interrupts() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int signo : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        // A signal ignored by whoever started the program (nohup, a background job) stays so.
        if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(signo, &sa, nullptr);
    }
}

int run(int argc, char** argv) {
    DfconvertCommand cmd = dfconvert_parse(argc, argv);
    if (!cmd.run) {
        errno = 0;
        std::cout << cmd.out << std::flush;
        if (!std::cout && !cmd.out.empty()) {
            int err = errno;
            std::cerr << "dfconvert: standard output: "
                      << (err != 0 ? face::reason(err) : std::string("write error")) << "\n";
            return cmd.status != 0 ? cmd.status : face::EXIT_FAILED;
        }
        std::cerr << cmd.err << std::flush;
        return cmd.status;
    }
    catch_interrupts();
    DfconvertIo io{std::cin, std::cout, std::cerr, face::is_terminal(2), 0};
    io.interrupted = &interrupted;
    int status = dfconvert_run(cmd.settings, io);
    std::cout.flush();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // A reader of standard output that goes away (`dfconvert -v -r DIR | head -1`) makes
    // writes fail, which the run notices and ends on, instead of a signal that would end the
    // process in the middle of a conversion.
    face::ignore_broken_pipe();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "dfconvert: DF Error: Out of Memory!\n";
        return face::EXIT_MEMORY;
    } catch (const std::exception& e) {
        std::cerr << "dfconvert: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "dfconvert: stopped on an unknown failure\n";
    }
    return face::EXIT_FAILED;
}
