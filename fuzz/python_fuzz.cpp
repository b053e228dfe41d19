// fuzz/python_fuzz.cpp -- libFuzzer target: the Python module dfdraw over a drawing of either
// format from outside. The extension (python/src/module.cpp) is compiled into this program as
// a module of an embedded interpreter, so that its code is instrumented and its coverage
// counted; the package's Python files come from the sources (python/dfdraw), and the checks
// from fuzz/python_fuzz.py, whose comment lists what must hold. The interpreter starts once,
// before the first input; each input is a file in a scratch folder that the checks open
// through the module.
//
// A broken property raises AssertionError in the checks, and any exception that is not one
// the module documents for the operation escapes them: either stops the run here with the
// Python traceback.
#include <pybind11/embed.h>

// The extension's own source, its module made a module of the embedded interpreter.
#undef PYBIND11_MODULE
#define PYBIND11_MODULE(name, variable) PYBIND11_EMBEDDED_MODULE(name, variable)
#include "python/src/module.cpp"

#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_support.h"

namespace {

// The checks' entry, python_fuzz.one(path, scratch).
py::object* g_one = nullptr;

void start() {
    static py::scoped_interpreter* interpreter = new py::scoped_interpreter(); // lives to exit
    (void)interpreter;
    py::module_ sys = py::module_::import("sys");
    sys.attr("dont_write_bytecode") = true;
    py::list path = sys.attr("path");
    path.insert(0, DF_FUZZ_SOURCE_DIR);
    path.insert(0, DF_PYTHON_SOURCE_DIR);
    // The package imports its extension as dfdraw._dfdraw: the embedded module stands for it.
    sys.attr("modules")["dfdraw._dfdraw"] = py::module_::import("_dfdraw");
    g_one = new py::object(py::module_::import("python_fuzz").attr("one"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > dffuzz::kMaxInput) return -1;
    static bool once = (dffuzz::quiet(), start(), true);
    (void)once;
    dffuzz::ScratchDir scratch;
    const std::string in = scratch.file("in.drw");
    dffuzz::write_file(in, data, size);
    try {
        (*g_one)(in, scratch.path());
    } catch (py::error_already_set& e) {
        std::fprintf(stderr, "fuzz: property broken: %s\n", e.what());
        std::fflush(stderr);
        std::abort();
    }
    return 0;
}
