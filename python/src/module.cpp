// python/src/module.cpp -- the extension dfdraw._dfdraw: drawings of either format opened
// through the reading layer (read-only, or "rw" to change a current-format drawing's
// properties), their segments and records taken one at a time, the checks, pictures and
// conversions. The package dfdraw (python/dfdraw/) gathers the public
// names and defines the exceptions and small value types built here.
//
// Sections: reports and errors; open drawings; records; segments and drawings; pictures and
// conversions; the module.
//
// The libraries keep their state per thread (the report sink, DF_Error), except an open
// drawing's segment cursors: every use of a drawing holds that drawing's lock. Conversions and
// pictures let go of the GIL while they run; a thread that waits for a drawing's lock lets go
// of it too. Nothing here prints: every report the libraries make goes to the operation that
// caused it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dfdraw/archive.h"
#include "dfdraw/convert.h"
#include "dfdraw/df.h"
#include "inspect/inspect.h"
#include "platform/platform.h"
#include "render/render.h"

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------------------------------------
// Reports and errors

// Reports made on this thread go to the operation's list while a Collect lives: it makes
// take_report the thread's sink and puts back the one before when it ends. The reading layer
// puts take_report back after each of its own collecting walks (set_report_sink at import).
thread_local std::vector<std::string>* t_reports = nullptr;

void take_report(const char* title, const char* text) {
    if (t_reports == nullptr) return;
    try {
        t_reports->push_back(std::string(title) + ": " + text);
    } catch (const std::bad_alloc&) {
        // a report lost to memory: the operation's own result still says what happened
    }
}

class Collect {
  public:
    explicit Collect(std::vector<std::string>& out)
        : previous_(t_reports), previous_sink_(pf_swap_message_sink(take_report)) {
        t_reports = &out;
    }
    ~Collect() {
        pf_swap_message_sink(std::move(previous_sink_));
        t_reports = previous_;
    }
    Collect(const Collect&) = delete;
    Collect& operator=(const Collect&) = delete;

  private:
    std::vector<std::string>* previous_;
    pf_message_sink previous_sink_;
};

// What went wrong, turned into a Python exception by dfdraw._types.make_error: `cause` picks
// the class ("drawing", "closed", "os", "memory", "conversion"), `code` is the library's
// DF_Error code (0 when the library gave none), `os_error` the errno of a file-system cause.
struct Failure : std::exception {
    std::string cause;
    std::string file;
    int code = 0;
    std::string text;
    int os_error = 0;
    std::vector<std::string> reports;
    const char* what() const noexcept override { return text.c_str(); }
};

[[noreturn]] void fail(std::string cause, std::string file, int code, std::string text,
                       int os_error = 0, std::vector<std::string> reports = {}) {
    Failure f;
    f.cause = std::move(cause);
    f.file = std::move(file);
    f.code = code;
    f.text = std::move(text);
    f.os_error = os_error;
    f.reports = std::move(reports);
    throw f;
}

// A name from the file system, or a text from a drawing: bytes as stored, decoded the way
// Python decodes file names (UTF-8, other bytes kept as surrogates), so nothing is lost.
py::str text_of(const std::string& s) {
    PyObject* o = PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

py::list texts_of(const std::vector<std::string>& v) {
    py::list out;
    for (const std::string& s : v) out.append(text_of(s));
    return out;
}

py::object types_module() { return py::module_::import("dfdraw._types"); }

void raise_failure(const Failure& f) {
    py::object error = types_module().attr("make_error")(f.cause, text_of(f.file), f.code,
                                                          text_of(f.text), f.os_error,
                                                          texts_of(f.reports));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

// ---------------------------------------------------------------------------------------------
// Open drawings

// One open drawing, shared by the Python objects that belong to it: the drawing, its segments,
// record iterators and records. close() releases the reader; everything that reaches it
// afterwards raises instead of touching freed memory.
struct Open {
    std::mutex mutex; // held by every use of `drawing`
    std::unique_ptr<dfr::Drawing> drawing;
    std::string path;
    std::vector<std::string> reports; // what the readers reported so far
    // The record iterator whose position each segment's cursor holds (0: none). Anything else
    // that reads a segment moves its cursor, and the iterator then finds its place again.
    std::vector<uint64_t> cursor_owner;
    bool writable = false; // opened "rw"
    // Counts the changes of the segment list (a change or a save of a drawing opened "rw" may
    // add or remove segments): segments and iterators of an earlier list refuse to go on.
    uint64_t generation = 0;

    // The last reference is gone: nobody else can hold the lock.
    ~Open() {
        std::vector<std::string> ignored;
        Collect c(ignored);
        drawing.reset();
    }

    // The reader, or the error of a drawing that is closed. Call with the lock held.
    dfr::Drawing& get() {
        if (!drawing) fail("closed", path, DF_ERR_BAD_HANDLE, "the drawing is closed");
        return *drawing;
    }
    bool closed() const { return !drawing; }
    // Something read segments outside the record iterators.
    void cursors_moved() { cursor_owner.assign(cursor_owner.size(), 0); }
    // The segment list is the one of `seen`, or the error of a list that has changed.
    void check_generation(uint64_t seen) const {
        if (seen != generation)
            fail("drawing", path, 0, "the drawing's segments changed: take them again from "
                                     "Drawing.segments");
    }
    // Lists the segments again after a change through the store.
    void refresh() {
        std::vector<std::pair<std::string, int>> before;
        for (const dfr::SegmentInfo& i : drawing->segments()) before.push_back({i.name, i.kind});
        drawing->refresh();
        std::vector<std::pair<std::string, int>> after;
        for (const dfr::SegmentInfo& i : drawing->segments()) after.push_back({i.name, i.kind});
        // Segments added at the end (a save adds the block segments it needs) leave the
        // indexes of the others as they were.
        bool kept = after.size() >= before.size() &&
                    std::equal(before.begin(), before.end(), after.begin());
        if (!kept) ++generation;
        cursor_owner.assign(drawing->segments().size(), 0);
    }
};

using OpenPtr = std::shared_ptr<Open>;

// Holds a drawing for a thread that keeps the GIL; when another thread has it (drawing a
// picture of it), Python runs on while this one waits.
class DrawingLock {
  public:
    explicit DrawingLock(Open& o) : lock_(o.mutex, std::try_to_lock) {
        if (lock_.owns_lock()) return;
        py::gil_scoped_release nogil;
        lock_.lock();
    }

  private:
    std::unique_lock<std::mutex> lock_;
};

std::atomic<uint64_t> g_next_iterator{1};

// Refuses what cannot be a drawing before the reader waits on it: a path that cannot be opened
// (with its errno), a folder, a FIFO or a device.
void check_openable(const std::string& path, bool writable) {
    int fd = pf_open_nonblocking(path);
    if (fd < 0) {
        int e = errno;
        fail("os", path, DF_ERR_FILE_ACCESS, std::strerror(e), e);
    }
    pf_file_info info = pf_fstat_info(fd);
    pf_close(fd);
    if (!info.regular) fail("drawing", path, DF_ERR_FILE_ACCESS, "not a regular file");
    if (!writable) return;
    fd = pf_open(path, PF_O_RDWR);
    if (fd < 0) {
        int e = errno;
        fail("os", path, DF_ERR_FILE_ACCESS, std::strerror(e), e);
    }
    pf_close(fd);
}

// ---------------------------------------------------------------------------------------------
// Records

struct RecordObj {
    OpenPtr open;
    dfr::Record r;
    dfr::Format format = dfr::Format::Current;
    uint64_t generation = 0;

    const dfr::Record& get() const {
        if (open->closed()) fail("closed", open->path, DF_ERR_BAD_HANDLE, "the drawing is closed");
        return r;
    }
};

// Geometry (and so a graphic state that matters) belongs to the drawn shapes.
bool drawn(dfr::Shape s) {
    return s != dfr::Shape::State && s != dfr::Shape::Property && s != dfr::Shape::Other;
}

// The name of a record kind, made once per format and kind (kinds are six bits): a walk asks for
// it of every record. The names live as long as the process.
py::str kind_text(dfr::Format format, int kind) {
    static PyObject* names[2][64] = {};
    PyObject*& name = names[format == dfr::Format::Legacy ? 0 : 1][kind & 63];
    if (name == nullptr) name = py::str(dfr::kind_name(format, kind & 63)).release().ptr();
    return py::reinterpret_borrow<py::str>(name);
}

struct StateObj {
    dfr::GraphicState s;
    dfr::Format format = dfr::Format::Current;
};

std::string colour_text(int32_t bgr) {
    char s[8];
    std::snprintf(s, sizeof s, "#%02x%02x%02x", bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
    return s;
}

py::object box_of(const dfr::Box& b) {
    if (b.empty) return py::none();
    return types_module().attr("Box")(b.left, b.top, b.right, b.bottom);
}

struct SegmentObj {
    OpenPtr open;
    size_t index = 0;
    uint64_t generation = 0;
};

class RecordIterator {
  public:
    RecordIterator(OpenPtr open, size_t segment, uint64_t generation)
        : open_(std::move(open)), segment_(segment), generation_(generation),
          id_(g_next_iterator++) {}

    // The next record; Python objects are made only once the library is let go (a collection
    // they might start could close a drawing, which takes the library).
    py::object next() {
        if (done_) throw py::stop_iteration();
        auto owned = std::make_unique<RecordObj>(RecordObj{open_, {}, dfr::Format::Current});
        std::string stopped;
        bool got = false;
        {
            DrawingLock lock(*open_);
            dfr::Drawing& d = open_->get();
            open_->check_generation(generation_);
            owned->format = d.format();
            owned->generation = generation_;
            Collect c(open_->reports);
            if (open_->cursor_owner[segment_] != id_) resume(d);
            got = !done_ && d.step(segment_, owned->r);
            if (got) {
                ++next_index_;
            } else {
                done_ = true;
                open_->cursor_owner[segment_] = 0;
                stopped = d.stop_reason(segment_);
                if (!stopped.empty())
                    stopped = "segment " + std::to_string(segment_) + " (" +
                              d.segments()[segment_].name + ") record " +
                              std::to_string(next_index_) + ": " + stopped;
            }
        }
        if (got) return py::cast(owned.release(), py::return_value_policy::take_ownership);
        if (!stopped.empty()) fail("drawing", open_->path, 0, stopped);
        throw py::stop_iteration();
    }

  private:
    // Puts the segment's cursor back after the records this iterator has handed out.
    void resume(dfr::Drawing& d) {
        d.rewind(segment_);
        dfr::Record skipped;
        for (int64_t k = 0; k < next_index_; ++k)
            if (!d.step(segment_, skipped)) {
                done_ = true;
                break;
            }
        open_->cursor_owner[segment_] = id_;
    }

    OpenPtr open_;
    size_t segment_;
    uint64_t generation_;
    uint64_t id_;
    int64_t next_index_ = 0;
    bool done_ = false;
};

py::list points_of(const dfr::Record& r) {
    py::list pts;
    for (int i = 0; i < r.npts; ++i) pts.append(py::make_tuple(r.pts[i].x, r.pts[i].y));
    return pts;
}

std::string record_repr(const RecordObj& o) {
    const dfr::Record& r = o.get();
    std::string s = "<dfdraw.Record " + dfr::kind_name(o.format, r.kind);
    for (int i = 0; i < r.npts; ++i)
        s += " (" + std::to_string(r.pts[i].x) + ", " + std::to_string(r.pts[i].y) + ")";
    if (r.shape == dfr::Shape::Text) s += " \"" + r.text + "\"";
    if (r.shape == dfr::Shape::Instance) s += " of \"" + r.text + "\"";
    if (r.shape == dfr::Shape::State || r.shape == dfr::Shape::Property)
        s += " " + r.text + "=" + r.value;
    return s + " segment " + std::to_string(r.segment) + " index " + std::to_string(r.index) + ">";
}

void bind_records(py::module_& m) {
    py::class_<StateObj>(m, "GraphicState", "The graphic state in force for a record.")
        .def_property_readonly("color", [](const StateObj& s) { return colour_text(s.s.color); },
                               "Line and text colour, \"#rrggbb\".")
        .def_property_readonly("line_style", [](const StateObj& s) { return s.s.line_style; })
        .def_property_readonly("line_weight", [](const StateObj& s) { return s.s.line_weight; })
        .def_property_readonly("fill_style", [](const StateObj& s) { return s.s.fill_style; })
        .def_property_readonly("fill_color",
                               [](const StateObj& s) { return colour_text(s.s.fill_color); })
        .def_property_readonly("text_height", [](const StateObj& s) { return s.s.text_height; })
        .def_property_readonly("text_width", [](const StateObj& s) { return s.s.text_width; })
        .def_property_readonly("text_angle",
                               [](const StateObj& s) -> py::object {
                                   if (s.format != dfr::Format::Legacy) return py::none();
                                   return py::int_(s.s.text_angle);
                               })
        .def("__repr__", [](const StateObj& s) {
            return "<dfdraw.GraphicState color " + colour_text(s.s.color) + " line_style " +
                   std::to_string(s.s.line_style) + " line_weight " +
                   std::to_string(s.s.line_weight) + " fill_style " +
                   std::to_string(s.s.fill_style) + ">";
        });

    using dfr::Shape;
    py::class_<RecordObj>(m, "Record", "One record of a segment, decoded.")
        .def_property_readonly("kind",
                               [](const RecordObj& o) { return kind_text(o.format, o.get().kind); })
        .def_property_readonly("kind_number", [](const RecordObj& o) { return o.get().kind; })
        .def_property_readonly("segment",
                               [](const RecordObj& o) {
                                   return SegmentObj{o.open, o.get().segment, o.generation};
                               })
        .def_property_readonly("index", [](const RecordObj& o) { return o.get().index; })
        .def_property_readonly("points", [](const RecordObj& o) { return points_of(o.get()); })
        .def_property_readonly("text",
                               [](const RecordObj& o) -> py::object {
                                   const dfr::Record& r = o.get();
                                   if (r.shape != Shape::Text) return py::none();
                                   return py::str(dfr::display_text(r.text));
                               })
        .def_property_readonly("symbol",
                               [](const RecordObj& o) -> py::object {
                                   const dfr::Record& r = o.get();
                                   if (r.shape != Shape::Instance) return py::none();
                                   return text_of(r.text);
                               })
        .def_property_readonly("name",
                               [](const RecordObj& o) -> py::object {
                                   const dfr::Record& r = o.get();
                                   if (r.shape != Shape::Property) return py::none();
                                   return text_of(r.text);
                               })
        .def_property_readonly("attribute",
                               [](const RecordObj& o) -> py::object {
                                   const dfr::Record& r = o.get();
                                   if (r.shape != Shape::State) return py::none();
                                   return text_of(r.text);
                               })
        .def_property_readonly("value",
                               [](const RecordObj& o) -> py::object {
                                   const dfr::Record& r = o.get();
                                   if (r.shape != Shape::State && r.shape != Shape::Property)
                                       return py::none();
                                   return text_of(r.value);
                               })
        .def_property_readonly("hidden", [](const RecordObj& o) { return o.get().hidden; })
        .def_property_readonly("selected", [](const RecordObj& o) { return o.get().selected; })
        .def_property_readonly("flags", [](const RecordObj& o) { return o.get().flags; })
        .def_property_readonly("rotation",
                               [](const RecordObj& o) -> py::object {
                                   const dfr::Record& r = o.get();
                                   if (!drawn(r.shape)) return py::none();
                                   return py::int_(r.rotation);
                               })
        .def_property_readonly("radius",
                               [](const RecordObj& o) -> py::object {
                                   const dfr::Record& r = o.get();
                                   if (r.shape != Shape::Circle && r.shape != Shape::Arc)
                                       return py::none();
                                   return py::int_(r.radius);
                               })
        .def_property_readonly("start_angle",
                               [](const RecordObj& o) -> py::object {
                                   const dfr::Record& r = o.get();
                                   if (r.shape != Shape::Arc) return py::none();
                                   return py::int_(r.start_angle);
                               })
        .def_property_readonly("end_angle",
                               [](const RecordObj& o) -> py::object {
                                   const dfr::Record& r = o.get();
                                   if (r.shape != Shape::Arc) return py::none();
                                   return py::int_(r.end_angle);
                               })
        .def_property_readonly("width",
                               [](const RecordObj& o) -> py::object {
                                   const dfr::Record& r = o.get();
                                   bool has = r.shape == Shape::Wall ||
                                              (r.shape == Shape::Kind36 &&
                                               o.format == dfr::Format::Legacy);
                                   if (!has) return py::none();
                                   return py::int_(r.width);
                               })
        .def_property_readonly("scale",
                               [](const RecordObj& o) -> py::object {
                                   const dfr::Record& r = o.get();
                                   if (r.shape != Shape::Instance) return py::none();
                                   return py::make_tuple(r.scale_x, r.scale_y);
                               })
        .def_property_readonly("params", [](const RecordObj& o) { return o.get().params; })
        .def_property_readonly("state",
                               [](const RecordObj& o) { return StateObj{o.get().state, o.format}; })
        .def("__repr__", &record_repr);

    py::class_<RecordIterator>(m, "RecordIterator")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &RecordIterator::next);
}

// ---------------------------------------------------------------------------------------------
// Segments and drawings

struct DrawingObj {
    OpenPtr open;
};

// Runs `fn(drawing)` with the drawing held and its reports collected; `fn` may move the
// segments' cursors.
template <typename Fn>
auto with_drawing(const OpenPtr& o, Fn fn) {
    DrawingLock lock(*o);
    dfr::Drawing& d = o->get();
    Collect c(o->reports);
    o->cursors_moved();
    return fn(d);
}

const dfr::SegmentInfo& info_of(const SegmentObj& s) {
    // The segment list changes only with a generation, and only a thread that holds the GIL
    // changes it or closes the drawing.
    if (s.open->closed()) fail("closed", s.open->path, DF_ERR_BAD_HANDLE, "the drawing is closed");
    s.open->check_generation(s.generation);
    return s.open->drawing->segments()[s.index];
}

DrawingObj open_drawing(const std::string& path, const std::string& mode) {
    if (mode != "r" && mode != "rw")
        throw py::value_error("mode must be \"r\" or \"rw\" (\"" + mode + "\" given)");
    if (path.find('\0') != std::string::npos) throw py::value_error("path holds a NUL byte");
    auto o = std::make_shared<Open>();
    o->path = path;
    o->writable = mode == "rw";
    Collect c(o->reports);
    check_openable(path, o->writable);
    std::string error;
    DF_Error = DF_ERR_NONE;
    o->drawing = o->writable ? dfr::Drawing::open_writable(path, error)
                             : dfr::Drawing::open(path, error);
    if (!o->drawing) {
        int code = DF_Error;
        if (o->writable && code == DF_ERR_NONE &&
            error == "a legacy drawing is converted before it is changed")
            code = DF_ERR_NEEDS_CONVERSION;
        if (code == DF_ERR_NO_MEMORY) fail("memory", path, code, error, 0, o->reports);
        fail("drawing", path, code != DF_ERR_NONE ? code : DF_ERR_NOT_DRAWING, error, 0,
             o->reports);
    }
    for (const dfr::Problem& p : o->drawing->load_problems()) o->reports.push_back(p.text);
    o->cursor_owner.assign(o->drawing->segments().size(), 0);
    return DrawingObj{o};
}

// A change through the store of a drawing opened "rw": `fn(store)` returns the store's result
// (0 a failure, its code in DF_Error). The segments are listed again afterwards.
template <typename Fn>
void change(const DrawingObj& d, const char* what, Fn fn) {
    std::string failed;
    int code = 0;
    {
        DrawingLock lock(*d.open);
        dfr::Drawing& r = d.open->get();
        if (!d.open->writable)
            fail("drawing", d.open->path, DF_ERR_FILE_ACCESS,
                 "the drawing is open to be read: open it with mode \"rw\" to change it");
        std::vector<std::string> reports;
        Collect c(reports);
        DF_Error = DF_ERR_NONE;
        int rc = fn(r.store());
        code = DF_Error;
        d.open->refresh();
        if (!rc) {
            failed = std::string(what) + " failed";
            if (code != DF_ERR_NONE) failed += ": " + std::string(DF_ErrorText(code));
            if (!reports.empty()) failed += " (" + reports.back() + ")";
            fail(code == DF_ERR_NO_MEMORY ? "memory" : "drawing", d.open->path, code, failed, 0,
                 reports);
        }
    }
}

bool modified(const DrawingObj& d) {
    DrawingLock lock(*d.open);
    dfr::Drawing& r = d.open->get();
    return r.store() != nullptr && DF_IsModified(r.store()) != 0;
}

void close_drawing(DrawingObj& d) {
    DrawingLock lock(*d.open);
    std::vector<std::string> ignored;
    Collect c(ignored);
    d.open->drawing.reset();
}

py::list problems_of(const std::vector<dfr::Problem>& problems) {
    py::object problem = types_module().attr("Problem");
    py::list out;
    for (const dfr::Problem& p : problems) out.append(problem(text_of(p.where), text_of(p.text)));
    return out;
}

void bind_drawings(py::module_& m) {
    py::class_<SegmentObj>(m, "Segment", "One segment of a drawing: a layer, a symbol or a system segment.")
        .def_property_readonly("name", [](const SegmentObj& s) { return text_of(info_of(s).name); })
        .def_property_readonly("kind",
                               [](const SegmentObj& s) { return dfr::segment_kind_name(info_of(s).kind); })
        .def_property_readonly("kind_number", [](const SegmentObj& s) { return info_of(s).kind; })
        .def_property_readonly("value", [](const SegmentObj& s) { return info_of(s).value; })
        .def_property_readonly("index", [](const SegmentObj& s) { return s.index; })
        .def_property_readonly("extents",
                               [](const SegmentObj& s) {
                                   dfr::Box b = with_drawing(s.open, [&](dfr::Drawing& d) {
                                       return d.segment_extents(s.index);
                                   });
                                   return box_of(b);
                               })
        .def("records",
             [](const SegmentObj& s) {
                 info_of(s);
                 return RecordIterator(s.open, s.index, s.generation);
             })
        .def("__eq__",
             [](const SegmentObj& a, const SegmentObj& b) {
                 return a.open == b.open && a.index == b.index && a.generation == b.generation;
             })
        .def("__hash__",
             [](const SegmentObj& s) {
                 return std::hash<const void*>()(s.open.get()) ^ std::hash<size_t>()(s.index);
             })
        .def("__repr__", [](const SegmentObj& s) {
            if (s.open->closed()) return std::string("<dfdraw.Segment of a closed drawing>");
            const dfr::SegmentInfo& i = info_of(s);
            return "<dfdraw.Segment " + std::to_string(s.index) + " \"" + i.name + "\" " +
                   dfr::segment_kind_name(i.kind) + ">";
        });

    py::class_<DrawingObj>(m, "Drawing", "A drawing of either format, open to be read.")
        .def_property_readonly("path", [](const DrawingObj& d) { return text_of(d.open->path); })
        .def_property_readonly("closed", [](const DrawingObj& d) { return d.open->closed(); })
        .def_property_readonly("format",
                               [](const DrawingObj& d) {
                                   DrawingLock lock(*d.open);
                                   return std::string(d.open->get().format() == dfr::Format::Legacy
                                                          ? "legacy" : "current");
                               })
        .def_property_readonly("version",
                               [](const DrawingObj& d) {
                                   DrawingLock lock(*d.open);
                                   return d.open->get().version();
                               })
        .def_property_readonly("tag",
                               [](const DrawingObj& d) {
                                   DrawingLock lock(*d.open);
                                   return text_of(d.open->get().tag());
                               })
        .def_property_readonly("file_size",
                               [](const DrawingObj& d) {
                                   DrawingLock lock(*d.open);
                                   return d.open->get().file_size();
                               })
        .def_property_readonly("title",
                               [](const DrawingObj& d) {
                                   return text_of(with_drawing(d.open, [](dfr::Drawing& r) {
                                       return r.title();
                                   }));
                               })
        .def_property_readonly("extents",
                               [](const DrawingObj& d) {
                                   return box_of(with_drawing(d.open, [](dfr::Drawing& r) {
                                       return r.extents();
                                   }));
                               })
        .def_property_readonly("limits",
                               [](const DrawingObj& d) {
                                   return box_of(with_drawing(d.open, [](dfr::Drawing& r) {
                                       return r.limits();
                                   }));
                               })
        .def_property_readonly("properties",
                               [](const DrawingObj& d) {
                                   auto props = with_drawing(d.open, [](dfr::Drawing& r) {
                                       return r.properties();
                                   });
                                   py::dict out;
                                   for (auto& [name, value] : props) out[text_of(name)] = text_of(value);
                                   return out;
                               })
        .def_property_readonly("segments",
                               [](const DrawingObj& d) {
                                   size_t n = 0;
                                   uint64_t generation = 0;
                                   {
                                       DrawingLock lock(*d.open);
                                       n = d.open->get().segments().size();
                                       generation = d.open->generation;
                                   }
                                   py::list out;
                                   for (size_t i = 0; i < n; ++i)
                                       out.append(SegmentObj{d.open, i, generation});
                                   return out;
                               })
        .def_property_readonly("reports",
                               [](const DrawingObj& d) { return texts_of(d.open->reports); })
        .def("check",
             [](const DrawingObj& d) {
                 return problems_of(with_drawing(d.open, [](dfr::Drawing& r) { return r.check(); }));
             })
        .def_property_readonly("writable", [](const DrawingObj& d) { return d.open->writable; })
        .def_property_readonly("modified", &modified)
        .def("set_property",
             [](const DrawingObj& d, const std::string& name, const std::string& value) {
                 if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
                     throw py::value_error("a property holds no NUL byte");
                 if (name.empty()) throw py::value_error("a property has a name");
                 change(d, "setting the property", [&](DF_File* f) {
                     return DF_SetProperty(f, name.c_str(), value.c_str());
                 });
             })
        .def("delete_property",
             [](const DrawingObj& d, const std::string& name) {
                 change(d, "removing the property",
                        [&](DF_File* f) { return DF_DeleteProperty(f, name.c_str()); });
             })
        .def("save",
             [](const DrawingObj& d) {
                 change(d, "saving", [](DF_File* f) { return DF_SaveKeepOpen(f, ""); });
             })
        .def("close", &close_drawing);

    m.def("_open", &open_drawing, py::arg("path"), py::arg("mode") = "r");
}

// ---------------------------------------------------------------------------------------------
// Pictures and conversion

py::list render_drawing(const DrawingObj& d, const std::string& out, bool hidden, bool limits,
                        const std::vector<std::string>& layers, int size) {
    dfr::OutputKind kind;
    if (!dfr::output_kind_of(out, kind))
        fail("drawing", out, 0, "the picture's name must end in .svg, .png or .pdf");
    if (size < 16 || size > 10000) throw py::value_error("size must lie between 16 and 10000");
    dfr::RenderOptions options;
    options.hidden = hidden;
    options.use_limits = limits;
    options.layers = layers;
    options.size = size;
    std::vector<std::string> warnings;
    std::string error;
    bool ok = false;
    OpenPtr o = d.open;
    {
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(o->mutex);
        if (!o->closed()) {
            Collect c(o->reports);
            o->cursors_moved();
            ok = dfr::render(*o->drawing, options, out, error, &warnings);
        }
    }
    if (o->closed()) fail("closed", o->path, DF_ERR_BAD_HANDLE, "the drawing is closed");
    if (!ok) fail("drawing", out, 0, error);
    return texts_of(warnings);
}

py::dict dropped_of(const DF_DroppedRecords& d) {
    py::dict out;
    out["outside_area"] = d.outside_area;
    out["no_converter"] = d.no_converter;
    out["symbol_missing"] = d.symbol_missing;
    out["symbol_later"] = d.symbol_later;
    out["unreadable"] = d.unreadable;
    out["not_written"] = d.not_written;
    py::dict props;
    for (auto& [name, n] : d.properties) props[text_of(name)] = n;
    out["properties"] = props;
    return out;
}

py::object result_of(const DF_ConvertReport& r, bool completed, const std::vector<std::string>& reports) {
    return types_module().attr("ConvertResult")(
        py::arg("path") = text_of(r.legacy_path), py::arg("target") = text_of(r.target_path),
        py::arg("backup") = text_of(r.old_path), py::arg("completed") = completed,
        py::arg("segments") = r.segments, py::arg("primitives") = r.primitives,
        py::arg("written") = r.written, py::arg("dropped") = dropped_of(r.dropped),
        py::arg("damage") = r.damage, py::arg("first_damage") = text_of(r.first_damage),
        py::arg("out_of_memory") = r.out_of_memory, py::arg("message") = text_of(r.message),
        py::arg("already_converted") = r.already_converted, py::arg("bytes_in") = r.bytes_in,
        py::arg("bytes_out") = r.bytes_out, py::arg("reports") = texts_of(reports));
}

// One conversion as dfconvert runs it, with the GIL released.
struct Conversion {
    DF_ConvertReport report;
    std::vector<std::string> reports;
    bool completed = false;
    int code = 0;
};

Conversion run_conversion(const std::string& path, bool salvage, bool dry_run) {
    Conversion c;
    DF_ConvertOptions options;
    options.salvage = salvage;
    options.dry_run = dry_run;
    Collect collect(c.reports);
    c.completed = DF_ConvertRun(path.c_str(), &c.report, &options) != 0;
    c.code = DF_Error;
    return c;
}

// The file a failed conversion could not read, with its errno; 0 when the file system was not
// the cause.
int input_os_error(const DF_ConvertReport& r, const std::string& path) {
    std::string name = r.legacy_path.empty() ? path : r.legacy_path;
    int fd = pf_open_nonblocking(name);
    if (fd >= 0) {
        pf_close(fd);
        return 0;
    }
    return errno;
}

// The errno of a folder that refuses new files, the cause of a run that could not write its
// drawing beside the input; 0 when a file can be made there (and is removed at once).
int folder_os_error(const std::string& input) {
    pf_path_parts p = pf_split_path(input);
    std::string made;
    int fd = pf_create_locked(p.dir, ".dfdraw-probe-", made);
    if (fd < 0) return errno;
    pf_close(fd);
    pf_remove(made);
    return 0;
}

py::object convert(const std::string& path, bool salvage, bool dry_run) {
    if (path.find('\0') != std::string::npos) throw py::value_error("path holds a NUL byte");
    Conversion c;
    int os_error = 0;
    {
        py::gil_scoped_release nogil;
        c = run_conversion(path, salvage, dry_run);
        if (!c.completed) os_error = input_os_error(c.report, path);
        // A drawing that was read and converted, but whose new file could not be made beside
        // it or put in its place.
        bool converted = c.report.written > 0 && c.report.damage == 0 &&
                         !c.report.out_of_memory && !c.report.already_converted;
        if (!c.completed && os_error == 0 && converted && !dry_run)
            os_error = folder_os_error(c.report.target_path.empty() ? path : c.report.target_path);
    }
    py::object result = result_of(c.report, c.completed, c.reports);
    if (c.completed) return result;
    std::string file = c.report.legacy_path.empty() ? path : c.report.legacy_path;
    // The run's last report, "TITLE: TEXT" as the program shows it, is its own message.
    std::string text = !c.reports.empty() ? c.reports.back() : c.report.message;
    if (text.empty()) text = "the conversion failed";
    std::string cause = c.report.out_of_memory ? "memory" : os_error != 0 ? "os" : "conversion";
    py::object error = types_module().attr("make_error")(cause, text_of(file), c.code,
                                                          text_of(text), os_error,
                                                          texts_of(c.reports), true);
    error.attr("result") = result;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// The archive run over the drawings and folders `paths`, as dfconvert runs it, writing its JSON
// Lines report to `report`. Returns the exit status and what dfconvert would have shown on
// standard error (failures, the note on refused threads, problems that stopped the run).
py::tuple convert_tree(const std::vector<std::string>& paths, bool recursive, unsigned jobs,
                       const std::string& report, bool salvage, bool dry_run, bool follow_links) {
    std::vector<const char*> names;
    for (const std::string& p : paths) names.push_back(p.c_str());
    DF_ArchiveOptions o{};
    o.paths = names.data();
    o.path_count = names.size();
    o.recursive = recursive;
    o.follow_links = follow_links;
    o.jobs = jobs;
    o.report = report.c_str();
    o.salvage = salvage;
    o.dry_run = dry_run;
    // The callbacks run one at a time, except `message`, which may come from any thread.
    struct Shown {
        std::mutex mutex;
        std::string text;
        void add(const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            text += line + "\n";
        }
    } shown;
    DF_ArchiveCallbacks c{};
    c.context = &shown;
    c.start = [](void* s, const DF_ArchiveProgress* p) {
        if (p->note != nullptr) static_cast<Shown*>(s)->add(std::string("dfconvert: note: ") + p->note);
        return 0;
    };
    c.outcome = [](void* s, const DF_ArchiveOutcome* outcome) {
        for (size_t i = 0; i < DF_ArchiveOutcomeLineCount(outcome); ++i)
            static_cast<Shown*>(s)->add(DF_ArchiveOutcomeLine(outcome, i));
        return 0;
    };
    c.message = [](void* s, const char* path, const char* title, const char* text) {
        try {
            static_cast<Shown*>(s)->add(std::string(path) + ": " + title + ": " + text);
        } catch (...) {
            // a report lost to memory: the exit status says memory ran out
        }
    };
    int status = 0;
    {
        py::gil_scoped_release nogil;
        std::vector<std::string> reports;
        Collect collect(reports);
        DF_ArchiveResult r;
        status = DF_ArchiveConvert(&o, &c, &r);
        if (r.end == DF_ARCHIVE_END_NOTHING_NAMED && r.message != nullptr)
            shown.add(r.message);
        else if (r.end != DF_ARCHIVE_END_FINISHED && r.message != nullptr)
            shown.add(std::string("dfconvert: ") + r.message);
        if (r.report_problem != nullptr) shown.add(std::string("dfconvert: ") + r.report_problem);
        DF_ArchiveResultFree(&r);
    }
    return py::make_tuple(status, text_of(shown.text));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The module

PYBIND11_MODULE(_dfdraw, m) {
    m.doc() = "The drawing libraries: reading either format, checks, pictures, conversions.";
    dfr::set_report_sink(take_report);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const Failure& f) {
            raise_failure(f);
        }
    });
    bind_records(m);
    bind_drawings(m);
    m.def("_render", &render_drawing, py::arg("drawing"), py::arg("out"), py::arg("hidden"),
          py::arg("limits"), py::arg("layers"), py::arg("size"));
    m.def("_convert", &convert, py::arg("path"), py::arg("salvage"), py::arg("dry_run"));
    m.def("_convert_tree", &convert_tree, py::arg("paths"), py::arg("recursive"), py::arg("jobs"),
          py::arg("report"), py::arg("salvage"), py::arg("dry_run"), py::arg("follow_links"));
}
