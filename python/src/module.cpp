// python/src/module.cpp -- the extension dfdraw._dfdraw: drawings of either format opened
// through the reading layer (read-only, or "rw" to change a current-format drawing), their
// segments and records taken one at a time, new drawings, the writers and changes of records
// and segments through the store's public operations, bulk geometry as NumPy arrays, the
// checks, pictures and conversions. The package dfdraw (python/dfdraw/) gathers the public
// names, checks the writers' arguments and defines the exceptions and small value types.
//
// Sections: reports and errors; open drawings; records; segments and drawings; writing;
// changing records; changing segments; saving and new drawings; bulk geometry; binding the
// writers; pictures and conversions; the module.
//
// Records and segments keep an identity of their own: a segment its id (kept through
// reordering and saves), a record its number among the item records of its segment, corrected
// by the segment's log of deletions. The store's cursor of each segment is remembered where the
// module put it, so that edits in walk order cost no rewind.
//
// The libraries keep their state per thread (the report sink, DF_Error), except an open
// drawing's segment cursors: every use of a drawing holds that drawing's lock. Conversions and
// pictures let go of the GIL while they run; a thread that waits for a drawing's lock lets go
// of it too. Nothing here prints: every report the libraries make goes to the operation that
// caused it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dfdraw/archive.h"
#include "dfdraw/convert.h"
#include "dfdraw/df.h"
#include "inspect/inspect.h"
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

// The library's per-thread message handler (dfdraw/df.h) that feeds take_report.
void take_report_handler(const char* title, const char* text, void*) { take_report(title, text); }

class Collect {
  public:
    explicit Collect(std::vector<std::string>& out) : previous_(t_reports) {
        DF_SetThreadMessageHandler(take_report_handler, nullptr, &previous_handler_,
                                   &previous_context_);
        t_reports = &out;
    }
    ~Collect() {
        DF_SetThreadMessageHandler(previous_handler_, previous_context_, nullptr, nullptr);
        t_reports = previous_;
    }
    Collect(const Collect&) = delete;
    Collect& operator=(const Collect&) = delete;

  private:
    std::vector<std::string>* previous_;
    DF_MessageHandler previous_handler_ = nullptr;
    void* previous_context_ = nullptr;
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

// What the module keeps of one segment besides the reader's list: an identity that lasts
// while the segment does (reordering, saves and new segments leave it), and what it knows of
// the store's cursor of the segment, so that edits in walk order cost no rewind.
struct SegState {
    uint64_t id = 0;
    std::string name; // as listed last
    int kind = 0;
    DF_Segment* handle = nullptr; // current format; null for a legacy drawing
    // The record iterator whose position the cursor holds (0: none). Anything else that reads
    // the segment moves its cursor, and the iterator then finds its place again.
    uint64_t cursor_owner = 0;
    // The store's cursor: `known` when the module placed it; `last` is the item record at or
    // before it (-1: before the first), `exact` when the cursor is on that record.
    bool known = false;
    int64_t last = -1;
    bool exact = false;
    int64_t items = -1; // item records of the stream (-1 until counted)
    // Records placed in front of the cursor while an iterator held it: the iterator's count of
    // records moves on by as many.
    int64_t owner_shift = 0;
    // Item records deleted, by their number at the time, in order: a record taken before a
    // deletion finds its number again from here.
    std::vector<int64_t> deleted;
    uint64_t clears = 0; // emptied this often: every record taken before is gone
    void forget_cursor() {
        known = false;
        cursor_owner = 0;
    }
};

// One open drawing, shared by the Python objects that belong to it: the drawing, its segments,
// record iterators and records. close() releases the reader; everything that reaches it
// afterwards raises instead of touching freed memory.
struct Open {
    std::mutex mutex; // held by every use of `drawing`
    std::unique_ptr<dfr::Drawing> drawing;
    std::string path;
    std::vector<std::string> reports; // what the readers reported so far
    std::vector<SegState> segs;       // parallel to drawing->segments()
    uint64_t next_segment_id = 1;
    bool writable = false; // opened "rw", or made by new()
    // A drawing made by new() lives in this private file until its first save writes `path`.
    std::string backing;
    uint64_t edits = 0; // changes made through the module so far
    // `edits` when the instance boxes were last brought up to date (none yet: a drawing opened
    // from a file may hold boxes that do not fit their symbols).
    uint64_t settled = ~uint64_t{0};
    // The columns of one walk of a segment that its caller did not take yet (Columns, below):
    // the next call for them takes them instead of walking again, while nothing has changed.
    std::shared_ptr<void> stash;
    uint64_t stash_segment = 0;
    uint64_t stash_edits = 0;

    // The last reference is gone: nobody else can hold the lock.
    ~Open() {
        std::vector<std::string> ignored;
        Collect c(ignored);
        drawing.reset();
        drop_backing();
    }

    void drop_backing() {
        if (backing.empty()) return;
        ::unlink(backing.c_str());
        backing.clear();
    }

    // The reader, or the error of a drawing that is closed. Call with the lock held.
    dfr::Drawing& get() {
        if (!drawing) fail("closed", path, DF_ERR_BAD_HANDLE, "the drawing is closed");
        return *drawing;
    }
    bool closed() const { return !drawing; }
    // Something read segments outside the record iterators.
    void cursors_moved() {
        for (SegState& s : segs) s.forget_cursor();
    }
    // The index of the segment `id` in the reader's list, or the error of one deleted.
    size_t index_of(uint64_t id) {
        for (size_t i = 0; i < segs.size(); ++i)
            if (segs[i].id == id) return i;
        fail("drawing", path, 0, "the segment was deleted");
    }
    // Lists the segments again after a change through the store (or a new reader). Segments
    // are known again by name and kind, in order, and keep their identity and deletion log.
    void refresh(bool fresh_reader = false) {
        std::vector<SegState> before = std::move(segs);
        if (!fresh_reader) drawing->refresh();
        std::vector<SegState> after;
        DF_File* f = drawing->store();
        DF_Segment* h = f ? DF_NextSegment(f, nullptr, DF_KIND_ANY) : nullptr;
        for (const dfr::SegmentInfo& info : drawing->segments()) {
            SegState st;
            for (SegState& old : before)
                if (old.id != 0 && old.name == info.name && old.kind == info.kind) {
                    st = old;
                    old.id = 0;
                    break;
                }
            if (st.id == 0) {
                st.id = next_segment_id++;
                st.name = info.name;
                st.kind = info.kind;
            }
            st.forget_cursor();
            if (fresh_reader) st.items = -1;
            st.handle = h;
            if (h) h = DF_NextSegment(f, h, DF_KIND_ANY);
            after.push_back(std::move(st));
        }
        segs = std::move(after);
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

// Opens `path` for a probe, without waiting on a FIFO or taking a terminal; -1 with errno.
int open_probe(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Refuses what cannot be a drawing before the reader waits on it: a path that cannot be opened
// (with its errno), a folder (EISDIR), a FIFO or a device.
void check_openable(const std::string& path, bool writable) {
    int fd = open_probe(path, O_RDONLY);
    if (fd < 0) {
        int e = errno;
        fail("os", path, DF_ERR_FILE_ACCESS, std::strerror(e), e);
    }
    struct stat st {};
    bool got = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (got && S_ISDIR(st.st_mode))
        fail("os", path, DF_ERR_FILE_ACCESS, std::strerror(EISDIR), EISDIR);
    if (!got || !S_ISREG(st.st_mode))
        fail("drawing", path, DF_ERR_FILE_ACCESS, "not a regular file");
    if (!writable) return;
    fd = open_probe(path, O_RDWR);
    if (fd < 0) {
        int e = errno;
        fail("os", path, DF_ERR_FILE_ACCESS, std::strerror(e), e);
    }
    ::close(fd);
}

// ---------------------------------------------------------------------------------------------
// Records

struct RecordObj {
    OpenPtr open;
    dfr::Record r;
    dfr::Format format = dfr::Format::Current;
    uint64_t seg_id = 0;
    // Its number among the item records of its segment (those a walk of DF_NextPrimitive stops
    // on); -1 for a state record. With `seen` (the deletions of the segment accounted for) and
    // `clears`, the record is found again after others were deleted.
    int64_t item = -1;
    size_t seen = 0;
    uint64_t clears = 0;
    bool index_known = true; // false for a record written since: its index is counted when asked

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
    uint64_t id = 0;
};

bool is_item(const dfr::Record& r) { return r.shape != dfr::Shape::State; }

class RecordIterator {
  public:
    RecordIterator(OpenPtr open, uint64_t seg_id, const SegState& st)
        : open_(std::move(open)), seg_id_(seg_id), seen_(st.deleted.size()), clears_(st.clears),
          id_(g_next_iterator++) {}

    // The next record; Python objects are made only once the library is let go (a collection
    // they might start could close a drawing, which takes the library).
    py::object next() {
        if (done_) throw py::stop_iteration();
        auto owned = std::make_unique<RecordObj>();
        owned->open = open_;
        std::string stopped;
        bool got = false;
        {
            DrawingLock lock(*open_);
            dfr::Drawing& d = open_->get();
            size_t i = open_->index_of(seg_id_);
            SegState& st = open_->segs[i];
            catch_up(st);
            owned->format = d.format();
            Collect c(open_->reports);
            if (!done_ && st.cursor_owner != id_) resume(d, i, st);
            next_index_ += st.owner_shift;
            st.owner_shift = 0;
            if (pending_) {
                owned->r = std::move(*pending_);
                pending_.reset();
                got = true;
            } else {
                got = !done_ && d.step(i, owned->r);
            }
            if (got) {
                owned->r.index = next_index_++;
                owned->r.segment = i;
                owned->seg_id = seg_id_;
                owned->seen = st.deleted.size();
                owned->clears = st.clears;
                if (is_item(owned->r)) {
                    owned->item = ++last_item_;
                    states_after_ = 0;
                } else {
                    ++states_after_;
                }
                st.known = true;
                st.last = last_item_;
                st.exact = is_item(owned->r);
            } else {
                done_ = true;
                st.cursor_owner = 0;
                stopped = d.stop_reason(i);
                if (!stopped.empty())
                    stopped = "segment " + std::to_string(i) + " (" + d.segments()[i].name +
                              ") record " + std::to_string(next_index_) + ": " + stopped;
            }
        }
        if (got) return py::cast(owned.release(), py::return_value_policy::take_ownership);
        if (!stopped.empty()) fail("drawing", open_->path, 0, stopped);
        throw py::stop_iteration();
    }

  private:
    // Deletions since the last record: those before the iterator's place move it back.
    void catch_up(const SegState& st) {
        if (st.clears != clears_) done_ = true;
        for (; seen_ < st.deleted.size(); ++seen_)
            if (st.deleted[seen_] <= last_item_) {
                --last_item_;
                --next_index_;
            }
    }

    // Puts the segment's cursor back after the records this iterator has handed out: past its
    // last item record and the state records it handed out after that one.
    void resume(dfr::Drawing& d, size_t i, SegState& st) {
        d.rewind(i);
        st.owner_shift = 0;
        int64_t index = 0;
        int64_t items = 0;
        dfr::Record r;
        while (items <= last_item_) {
            if (!d.step(i, r)) {
                done_ = true;
                return;
            }
            ++index;
            if (is_item(r)) ++items;
        }
        for (int64_t k = 0; k < states_after_; ++k) {
            if (!d.step(i, r)) {
                done_ = true;
                return;
            }
            ++index;
            if (is_item(r)) { // the state records handed out are gone
                pending_ = std::move(r);
                --index;
                break;
            }
        }
        next_index_ = index;
        st.cursor_owner = id_;
        st.known = false;
    }

    OpenPtr open_;
    uint64_t seg_id_;
    size_t seen_;
    uint64_t clears_;
    uint64_t id_;
    int64_t next_index_ = 0;
    int64_t last_item_ = -1;
    int64_t states_after_ = 0;
    std::optional<dfr::Record> pending_;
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
                                   o.get();
                                   return SegmentObj{o.open, o.seg_id};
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
        .def("__repr__", [](const RecordObj& o) { return text_of(record_repr(o)); });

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

// The segment's index in the reader's list. The list changes only while a thread holds the
// GIL and the drawing, or closes it.
size_t index_of(const SegmentObj& s) {
    if (s.open->closed()) fail("closed", s.open->path, DF_ERR_BAD_HANDLE, "the drawing is closed");
    return s.open->index_of(s.id);
}

const dfr::SegmentInfo& info_of(const SegmentObj& s) {
    size_t i = index_of(s);
    return s.open->drawing->segments()[i];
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
    o->refresh(true);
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
        ++d.open->edits;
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
    d.open->drop_backing();
}

py::list problems_of(const std::vector<dfr::Problem>& problems) {
    py::object problem = types_module().attr("Problem");
    py::list out;
    for (const dfr::Problem& p : problems) out.append(problem(text_of(p.where), text_of(p.text)));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Writing: records, segments and drawings changed through the store's public operations

// Brings the placed boxes of every instance up to date with the symbols as they stand now.
// Nothing to do when nothing changed since the last time.
void settle(Open& o) {
    if (!o.drawing || !o.drawing->store() || !o.writable || o.settled == o.edits) return;
    if (DF_UpdateInstanceBoxes(o.drawing->store())) o.settled = o.edits;
}

// A change of a drawing that may be written, from its start to its end: the drawing held, the
// reports of the store collected, DF_Error cleared.
class Writing {
  public:
    explicit Writing(Open& o) : lock_(o), open(o), collect_(reports) {
        dfr::Drawing& d = o.get();
        if (!o.writable || d.store() == nullptr)
            fail("drawing", o.path, DF_ERR_FILE_ACCESS,
                 "the drawing is open to be read: open it with mode \"rw\" to change it");
        file = d.store();
        ++o.edits;
        DF_Error = DF_ERR_NONE;
    }
    // The store refused `what`: the error with its code and the last report.
    [[noreturn]] void failed(const std::string& what) {
        int code = DF_Error;
        std::string text = what + " failed";
        if (code != DF_ERR_NONE) text += ": " + std::string(DF_ErrorText(code));
        if (!reports.empty()) text += " (" + reports.back() + ")";
        bool memory = code == DF_ERR_NO_MEMORY || ran_out();
        fail(memory ? "memory" : "drawing", open.path, memory ? DF_ERR_NO_MEMORY : code, text, 0,
             reports);
    }
    // The store reports memory that ran out and goes on: what it wrote then is incomplete.
    bool ran_out() const {
        for (const std::string& r : reports)
            if (r.find("Out of Memory") != std::string::npos) return true;
        return false;
    }
    void check(const std::string& what) {
        if (ran_out()) failed(what);
    }

  private:
    DrawingLock lock_;

  public:
    Open& open;
    DF_File* file = nullptr;
    std::vector<std::string> reports;

  private:
    Collect collect_;
};

// The full graphic state a written record gets: what the caller gave, the defaults elsewhere.
// Order: colour, line style, line weight, fill style, fill colour, text height, text width.
using AttrValues = std::array<int32_t, 7>;

DF_Attributes full_state(const AttrValues& a) {
    DF_Attributes s;
    s.color = a[0];
    s.line_style = a[1];
    s.line_weight = a[2];
    s.fill_style = a[3];
    s.fill_color = a[4];
    s.text_height = a[5];
    s.text_width = a[6];
    return s;
}

dfr::GraphicState state_of(const AttrValues& a) {
    dfr::GraphicState s;
    s.color = a[0];
    s.line_style = a[1];
    s.line_weight = a[2];
    s.fill_style = a[3];
    s.fill_color = a[4];
    s.text_height = a[5];
    s.text_width = a[6];
    return s;
}

dfr::Shape shape_of_kind(int kind) {
    using dfr::Shape;
    switch (kind) {
    case DF_REC_POINT: return Shape::Point;
    case DF_REC_LINE: return Shape::Line;
    case DF_REC_BOX6: return Shape::Box;
    case DF_REC_BOX7: return Shape::RoundedBox;
    case DF_REC_BOX9: return Shape::Box9;
    case DF_REC_CIRCLE: return Shape::Circle;
    case DF_REC_ARC: return Shape::Arc;
    case DF_REC_QUAD: return Shape::Quad;
    case DF_REC_TEXT: return Shape::Text;
    case DF_REC_INSTANCE: return Shape::Instance;
    case DF_REC_PROPERTY: return Shape::Property;
    case DF_REC_KIND36: return Shape::Kind36;
    case DF_REC_WALL: return Shape::Wall;
    default: return Shape::Other;
    }
}

// The fields of a fixed-layout record from byte 12 and its rotation, as the kind's reader gives
// them and its modifier takes them. Boxes keep their corners in the order x1, y1, x2, y2.
struct Fields {
    int kind = 0;
    int32_t w[11] = {};
    int32_t rotation = 0;
    float sx = 1.0f;
    float sy = 1.0f;
    std::string text; // texts and instances
};

// Kinds 20 to 31, 33, 43 and 44: the state records, which a walk applies and passes.
bool is_state_kind(int k) {
    return (k >= DF_ATTR_20 && k <= DF_ATTR_31) || k == DF_ATTR_33 || k == DF_ATTR_43 ||
           k == DF_ATTR_44;
}

bool read_fields(DF_Segment* h, Fields& f) {
    f.kind = DF_GetRecordKind(h);
    DF_Rect rect{};
    char buf[256] = {};
    switch (f.kind) {
    case DF_REC_POINT: return DF_ReadPoint(h, &f.w[0], &f.w[1]) != 0;
    case DF_REC_LINE: return DF_ReadLine(h, &f.w[0], &f.w[1], &f.w[2], &f.w[3], &f.rotation) != 0;
    case DF_REC_BOX6:
    case DF_REC_BOX7:
    case DF_REC_BOX9: {
        int ok = f.kind == DF_REC_BOX6   ? DF_ReadBox6(h, &rect, &f.rotation)
                 : f.kind == DF_REC_BOX7 ? DF_ReadBox7(h, &rect, &f.rotation)
                                         : DF_ReadBox9(h, &rect, &f.rotation);
        f.w[0] = rect.left;
        f.w[1] = rect.top;
        f.w[2] = rect.right;
        f.w[3] = rect.bottom;
        return ok != 0;
    }
    case DF_REC_CIRCLE: return DF_ReadCircle(h, &f.w[0], &f.w[1], &f.w[2]) != 0;
    case DF_REC_ARC:
        return DF_ReadArc(h, &f.w[0], &f.w[1], &f.w[2], &f.w[3], &f.w[4], &f.rotation) != 0;
    case DF_REC_QUAD: return DF_ReadQuad(h, f.w, &f.rotation) != 0;
    case DF_REC_TEXT:
        if (!DF_ReadText(h, &f.w[0], &f.w[1], &f.rotation, buf, sizeof buf)) return false;
        f.text = buf;
        return true;
    case DF_REC_INSTANCE:
        if (!DF_ReadInstance(h, &f.w[0], &f.w[1], &f.rotation, &f.sx, &f.sy, buf, sizeof buf))
            return false;
        f.text = buf;
        return true;
    case DF_REC_KIND36: return DF_ReadKind36(h, f.w, &f.rotation) != 0;
    case DF_REC_WALL: return DF_ReadWall(h, f.w, &f.rotation) != 0;
    default: return false;
    }
}

bool modify_fields(DF_Segment* h, const Fields& f) {
    DF_Rect rect{f.w[0], f.w[1], f.w[2], f.w[3]};
    switch (f.kind) {
    case DF_REC_POINT: return DF_ModifyPoint(h, f.w[0], f.w[1]) != 0;
    case DF_REC_LINE:
        return DF_ModifyLine(h, f.w[0], f.w[1], f.w[2], f.w[3], f.rotation,
                             DF_GetRecordFlags(h)) != 0;
    case DF_REC_BOX6: return DF_ModifyBox6(h, &rect, f.rotation) != 0;
    case DF_REC_BOX7: return DF_ModifyBox7(h, &rect, f.rotation) != 0;
    case DF_REC_BOX9: return DF_ModifyBox9(h, &rect, f.rotation) != 0;
    case DF_REC_CIRCLE: return DF_ModifyCircle(h, f.w[0], f.w[1], f.w[2]) != 0;
    case DF_REC_ARC: return DF_ModifyArc(h, f.w[0], f.w[1], f.w[2], f.w[3], f.w[4], f.rotation) != 0;
    case DF_REC_QUAD: return DF_ModifyQuad(h, f.w, f.rotation) != 0;
    case DF_REC_TEXT: return DF_ModifyText(h, f.w[0], f.w[1], f.rotation) != 0;
    case DF_REC_INSTANCE: return DF_ModifyInstance(h, f.w[0], f.w[1], f.rotation, f.sx, f.sy) != 0;
    case DF_REC_KIND36: return DF_ModifyKind36(h, f.w, f.rotation) != 0;
    case DF_REC_WALL: return DF_ModifyWall(h, f.w, f.rotation) != 0;
    default: return false;
    }
}

// Where the points of each kind lie among its fields (word index of each x; y follows).
std::vector<int> point_words(int kind) {
    switch (kind) {
    case DF_REC_POINT:
    case DF_REC_CIRCLE:
    case DF_REC_ARC:
    case DF_REC_TEXT:
    case DF_REC_INSTANCE: return {0};
    case DF_REC_LINE:
    case DF_REC_BOX6:
    case DF_REC_BOX7:
    case DF_REC_BOX9:
    case DF_REC_WALL: return {0, 2};
    case DF_REC_QUAD: return {0, 2, 4, 6};
    case DF_REC_KIND36: return {1, 3, 5};
    default: return {};
    }
}

// The decoded form of a fixed-layout record from its fields, as the reader decodes it.
void fill_record(const Fields& f, int flags, bool hidden, bool selected,
                 const dfr::GraphicState& state, dfr::Record& r) {
    r.kind = f.kind;
    r.shape = shape_of_kind(f.kind);
    r.flags = flags;
    r.hidden = hidden;
    r.selected = selected;
    r.state = state;
    r.rotation = f.rotation;
    std::vector<int> at = point_words(f.kind);
    r.npts = static_cast<int>(at.size());
    for (size_t i = 0; i < at.size(); ++i) r.pts[i] = {f.w[at[i]], f.w[at[i] + 1]};
    r.params.clear();
    r.text.clear();
    r.radius = r.start_angle = r.end_angle = r.width = 0;
    r.scale_x = r.scale_y = 1.0;
    switch (f.kind) {
    case DF_REC_CIRCLE:
        r.radius = f.w[2];
        r.rotation = 0;
        break;
    case DF_REC_POINT: r.rotation = 0; break;
    case DF_REC_ARC:
        r.radius = f.w[2];
        r.start_angle = f.w[3];
        r.end_angle = f.w[4];
        break;
    case DF_REC_QUAD: r.params = {f.w[8]}; break;
    case DF_REC_TEXT: r.text = f.text; break;
    case DF_REC_INSTANCE:
        r.scale_x = f.sx;
        r.scale_y = f.sy;
        r.text = f.text;
        break;
    case DF_REC_KIND36: r.params = {f.w[0], f.w[7]}; break;
    case DF_REC_WALL:
        r.width = f.w[4];
        r.params = {f.w[5]};
        break;
    default: break;
    }
}

// Decodes the cursor record again after a change (its index stays as it was).
void reread(DF_Segment* h, dfr::Record& r) {
    Fields f;
    if (read_fields(h, f)) {
        fill_record(f, DF_GetRecordFlags(h), DF_IsHidden(h) != 0, DF_IsSelected(h) != 0,
                    dfr::current_state(h), r);
        return;
    }
    r.flags = DF_GetRecordFlags(h);
    r.hidden = DF_IsHidden(h) != 0;
    r.selected = DF_IsSelected(h) != 0;
}

SegState& state_of_segment(Writing& w, uint64_t id, size_t* index = nullptr) {
    size_t i = w.open.index_of(id);
    if (index) *index = i;
    return w.open.segs[i];
}

// The number of item records of the segment, counted once and then kept.
int64_t item_count(SegState& st) {
    if (st.items < 0) {
        st.items = DF_CountPrimitives(st.handle);
        st.forget_cursor(); // the count leaves the graphic state of the stream's end
    }
    return st.items;
}

// Puts the store's cursor on item record `item` of the segment, with the graphic state in
// force there: from where the module left it when that lies before, else from the start.
DF_Segment* locate(Open& o, SegState& st, int64_t item) {
    DF_Segment* h = st.handle;
    if (st.known && st.exact && st.last == item) return h;
    st.cursor_owner = 0;
    if (!st.known || item <= st.last) {
        DF_Rewind(h);
        st.last = -1;
    }
    st.known = true;
    st.exact = false;
    while (st.last < item) {
        if (DF_NextPrimitive(h) == DF_WALK_END) {
            st.known = false;
            fail("drawing", o.path, 0, "the record is no longer in its segment");
        }
        ++st.last;
    }
    st.exact = true;
    return h;
}

// The record's segment and its cursor on the record, after the deletions since it was taken.
DF_Segment* find_record(Writing& w, RecordObj& rec, SegState** out = nullptr) {
    SegState& st = state_of_segment(w, rec.seg_id);
    if (rec.item < 0 && rec.r.shape == dfr::Shape::State)
        throw py::type_error("a state record is not changed by itself: change the attribute of "
                             "the record it applies to");
    if (rec.clears != st.clears) fail("drawing", w.open.path, 0, "the record was deleted");
    for (; rec.seen < st.deleted.size(); ++rec.seen) {
        int64_t d = st.deleted[rec.seen];
        if (d == rec.item) fail("drawing", w.open.path, 0, "the record was deleted");
        if (d < rec.item) --rec.item;
    }
    if (out) *out = &st;
    return locate(w.open, st, rec.item);
}

// An append changes the cursor only when it stood on the end record or the stream had no
// block: the module's knowledge of it then goes.
struct Appending {
    SegState& st;
    bool moves;
    explicit Appending(SegState& s) : st(s) {
        int k = DF_GetRecordKind(s.handle);
        moves = k == 0 || k == DF_REC_END;
    }
    void done(int64_t added) {
        if (moves) st.forget_cursor();
        if (st.items >= 0) st.items += added;
    }
};

std::unique_ptr<RecordObj> new_record(SegState& st, int64_t item) {
    auto rec = std::make_unique<RecordObj>();
    rec->seg_id = st.id;
    rec->item = item;
    rec->seen = st.deleted.size();
    rec->clears = st.clears;
    rec->index_known = false;
    rec->r.index = -1;
    return rec;
}

// Whether symbol `from` places symbol `to`, directly or through others.
bool places(DF_File* f, const std::string& from, const std::string& to,
            std::vector<std::string>& seen) {
    if (from == to) return true;
    if (std::find(seen.begin(), seen.end(), from) != seen.end()) return false;
    seen.push_back(from);
    DF_Segment* s = DF_FindSegment(f, from.c_str(), DF_KIND_SYMBOL);
    if (s == nullptr) return false;
    std::vector<std::string> names;
    DF_SavePosition(s);
    DF_Rewind(s);
    char buf[256];
    while (DF_NextPrimitive(s) != DF_WALK_END) {
        int32_t x, y, rot;
        float sx, sy;
        if (DF_GetRecordKind(s) == DF_REC_INSTANCE &&
            DF_ReadInstance(s, &x, &y, &rot, &sx, &sy, buf, sizeof buf))
            names.push_back(buf);
    }
    DF_RestorePosition(s);
    for (const std::string& n : names)
        if (places(f, n, to, seen)) return true;
    return false;
}

// Refuses an instance of `symbol` in segment `st` of `file` that cannot be: no such symbol, or
// one that would place the segment itself.
void check_instance(Writing& w, DF_File* file, const SegState& st, const std::string& symbol) {
    if (symbol.size() > 199) throw py::value_error("symbol: a symbol name has at most 199 bytes");
    if (DF_FindSegment(file, symbol.c_str(), DF_KIND_SYMBOL) == nullptr)
        throw py::value_error("symbol: the drawing has no symbol segment \"" + symbol + "\"");
    std::vector<std::string> seen;
    if (st.kind == DF_KIND_SYMBOL) {
        bool cycle = places(file, symbol, st.name, seen);
        if (cycle)
            throw py::value_error("symbol: \"" + symbol + "\" places the symbol \"" + st.name +
                                  "\" it would be placed in");
    }
    (void)w;
}

// Writes one record of a fixed layout or a text at the end of segment `seg` with the graphic
// state `attrs`; `words` are the kind's fields (as Fields keeps them) and the rotation last.
py::object write_record(const SegmentObj& seg, int kind, const std::vector<int32_t>& words,
                        const AttrValues& attrs, const std::string& text, int flags) {
    std::unique_ptr<RecordObj> rec;
    {
        Writing w(*seg.open);
        SegState& st = state_of_segment(w, seg.id);
        DF_Segment* h = st.handle;
        if (words.empty()) throw py::value_error("words: the record's fields and its rotation");
        Fields f;
        f.kind = kind;
        size_t n = words.size() - 1;
        for (size_t i = 0; i < n && i < 11; ++i) f.w[i] = words[i];
        f.rotation = words.back();
        f.text = text;
        int64_t item = item_count(st);
        Appending app(st);
        DF_Attributes a = full_state(attrs);
        if (!DF_SetAttributes(h, &a)) w.failed("setting the graphic state");
        DF_Rect rect{f.w[0], f.w[1], f.w[2], f.w[3]};
        int rc = 0;
        switch (kind) {
        case DF_REC_POINT: rc = DF_WritePoint(h, f.w[0], f.w[1]); break;
        case DF_REC_LINE:
            rc = DF_WriteLineFlags(h, f.w[0], f.w[1], f.w[2], f.w[3], f.rotation, flags);
            break;
        case DF_REC_BOX6: rc = DF_WriteBox6(h, &rect, f.rotation); break;
        case DF_REC_BOX7: rc = DF_WriteBox7(h, &rect, f.rotation); break;
        case DF_REC_BOX9: rc = DF_WriteBox9(h, &rect, f.rotation); break;
        case DF_REC_CIRCLE: rc = DF_WriteCircle(h, f.w[0], f.w[1], f.w[2]); break;
        case DF_REC_ARC: rc = DF_WriteArc(h, f.w[0], f.w[1], f.w[2], f.w[3], f.w[4], f.rotation); break;
        case DF_REC_QUAD: rc = DF_WriteQuad(h, f.w, f.rotation); break;
        case DF_REC_TEXT: rc = DF_WriteText(h, f.w[0], f.w[1], f.rotation, text.c_str()); break;
        case DF_REC_KIND36: rc = DF_WriteKind36(h, f.w, f.rotation); break;
        case DF_REC_WALL: rc = DF_WriteWall(h, f.w, f.rotation); break;
        default: throw py::value_error("kind: not a record kind that is written this way");
        }
        if (!rc) w.failed("writing the record");
        w.check("writing the record");
        if (kind != DF_REC_LINE && flags != 0 && !DF_SetAppendedFlags(h, flags, 0))
            w.failed("setting the record's flags");
        app.done(1);
        rec = new_record(st, item);
        rec->open = seg.open;
        fill_record(f, flags, false, false, state_of(attrs), rec->r);
        rec->r.segment = w.open.index_of(seg.id);
    }
    return py::cast(rec.release(), py::return_value_policy::take_ownership);
}

py::object write_instance(const SegmentObj& seg, const std::string& symbol, int32_t x, int32_t y,
                          int32_t rotation, float sx, float sy, const AttrValues& attrs) {
    std::unique_ptr<RecordObj> rec;
    {
        Writing w(*seg.open);
        SegState& st = state_of_segment(w, seg.id);
        check_instance(w, w.file, st, symbol);
        DF_Segment* h = st.handle;
        int64_t item = item_count(st);
        Appending app(st);
        DF_Attributes a = full_state(attrs);
        if (!DF_SetAttributes(h, &a)) w.failed("setting the graphic state");
        if (!DF_WriteInstance(h, x, y, rotation, sx, sy, symbol.c_str()))
            w.failed("placing the symbol");
        w.check("placing the symbol");
        app.done(1);
        rec = new_record(st, item);
        rec->open = seg.open;
        Fields f;
        f.kind = DF_REC_INSTANCE;
        f.w[0] = x;
        f.w[1] = y;
        f.rotation = rotation % 360; // stored reduced, keeping its sign
        f.sx = sx;
        f.sy = sy;
        f.text = symbol;
        fill_record(f, 0, false, false, state_of(attrs), rec->r);
        rec->r.segment = w.open.index_of(seg.id);
    }
    return py::cast(rec.release(), py::return_value_policy::take_ownership);
}

py::object write_property_record(const SegmentObj& seg, const std::string& name,
                                 const std::string& value) {
    std::unique_ptr<RecordObj> rec;
    {
        Writing w(*seg.open);
        SegState& st = state_of_segment(w, seg.id);
        int64_t item = item_count(st);
        Appending app(st);
        if (!DF_WriteProperty(st.handle, name.c_str(), value.c_str()))
            w.failed("writing the property record");
        w.check("writing the property record");
        app.done(1);
        rec = new_record(st, item);
        rec->open = seg.open;
        rec->r.kind = DF_REC_PROPERTY;
        rec->r.shape = dfr::Shape::Property;
        rec->r.text = name;
        rec->r.value = value;
        rec->r.rotation = static_cast<int32_t>(name.size() + 1 + value.size());
        rec->r.segment = w.open.index_of(seg.id);
    }
    return py::cast(rec.release(), py::return_value_policy::take_ownership);
}

// Many lines in one call: `lines` holds x1, y1, x2, y2 per row, checked by the caller. The GIL
// is let go while they are written.
int64_t write_lines(const SegmentObj& seg, py::array_t<int32_t, py::array::c_style> lines,
                    const AttrValues& attrs) {
    if (lines.ndim() != 2 || lines.shape(1) != 4)
        throw py::value_error("lines: an array of shape (N, 4) or (N, 2, 2)");
    Writing w(*seg.open);
    SegState& st = state_of_segment(w, seg.id);
    DF_Segment* h = st.handle;
    const int32_t* p = lines.data();
    const int64_t n = lines.shape(0);
    item_count(st);
    Appending app(st);
    DF_Attributes a = full_state(attrs);
    if (n > 0 && !DF_SetAttributes(h, &a)) w.failed("setting the graphic state");
    int64_t written = 0;
    {
        py::gil_scoped_release nogil;
        for (; written < n; ++written)
            if (!DF_WriteFixed(h, DF_REC_LINE, p + 4 * written, 0, 0)) break;
    }
    app.done(written);
    if (written < n || w.ran_out()) w.failed("writing the lines");
    return written;
}

// ---------------------------------------------------------------------------------------------
// Changing records

RecordObj& live(RecordObj& r) {
    r.get();
    return r;
}

// Points, rotation, radius, angles, scale or width of a fixed-layout record, as `change`
// patches its fields; the modifier of its kind writes them back.
template <typename Fn>
void change_fields(RecordObj& rec, Fn change) {
    Writing w(*live(rec).open);
    DF_Segment* h = find_record(w, rec);
    Fields f;
    if (!read_fields(h, f)) throw py::type_error("a " + dfr::kind_name(rec.format, rec.r.kind) +
                                                 " record has no such field");
    change(f);
    if (!modify_fields(h, f)) w.failed("changing the record");
    w.check("changing the record");
    reread(h, rec.r);
}

void set_points(RecordObj& rec, const std::vector<std::pair<int32_t, int32_t>>& pts) {
    change_fields(rec, [&](Fields& f) {
        std::vector<int> at = point_words(f.kind);
        if (pts.size() != at.size())
            throw py::value_error("points: a " + dfr::kind_name(dfr::Format::Current, f.kind) +
                                  " record has " + std::to_string(at.size()) + " point" +
                                  (at.size() == 1 ? "" : "s") + ", " + std::to_string(pts.size()) +
                                  " given");
        for (size_t i = 0; i < at.size(); ++i) {
            f.w[at[i]] = pts[i].first;
            f.w[at[i] + 1] = pts[i].second;
        }
    });
}

void set_field(RecordObj& rec, const std::string& field, py::object value) {
    change_fields(rec, [&](Fields& f) {
        auto need = [&](bool ok) {
            if (!ok)
                throw py::type_error(field + ": a " +
                                     dfr::kind_name(dfr::Format::Current, f.kind) +
                                     " record has none");
        };
        if (field == "rotation") {
            need(f.kind != DF_REC_POINT && f.kind != DF_REC_CIRCLE);
            f.rotation = value.cast<int32_t>();
        } else if (field == "radius") {
            need(f.kind == DF_REC_CIRCLE || f.kind == DF_REC_ARC);
            f.w[2] = value.cast<int32_t>();
        } else if (field == "start_angle" || field == "end_angle") {
            need(f.kind == DF_REC_ARC);
            f.w[field == "start_angle" ? 3 : 4] = value.cast<int32_t>();
        } else if (field == "scale") {
            need(f.kind == DF_REC_INSTANCE);
            auto s = value.cast<std::pair<float, float>>();
            f.sx = s.first;
            f.sy = s.second;
        } else if (field == "width") {
            need(f.kind == DF_REC_WALL);
            f.w[4] = value.cast<int32_t>();
        } else {
            throw py::value_error("field: no field \"" + field + "\"");
        }
    });
}

// Gives the record alone another graphic attribute, as the record-level setters do: a state
// record in front of it and one after it that puts the old value back.
void set_attribute(RecordObj& rec, const std::string& attr, int32_t v) {
    Writing w(*live(rec).open);
    SegState* st = nullptr;
    DF_Segment* h = find_record(w, rec, &st);
    bool owned = st->cursor_owner != 0;
    dfr::GraphicState before = dfr::current_state(h);
    int32_t fill = 0;
    int32_t fill_style = DF_GetFill(h, &fill);
    int rc = 0;
    bool same = false;
    if (attr == "color") {
        same = before.color == v;
        rc = DF_SetRecordColor(h, v);
    } else if (attr == "line_style") {
        same = before.line_style == v;
        rc = DF_SetRecordLineStyle(h, v);
    } else if (attr == "line_weight") {
        same = before.line_weight == v;
        rc = DF_SetRecordLineWeight(h, v);
    } else if (attr == "text_height") {
        same = before.text_height == v;
        rc = DF_SetRecordTextHeight(h, v);
    } else if (attr == "text_width") {
        same = before.text_width == v;
        rc = DF_SetRecordTextWidth(h, v);
    } else if (attr == "fill_style") {
        same = fill_style == v;
        rc = DF_SetRecordFill(h, v, fill);
    } else if (attr == "fill_color") {
        same = fill == v;
        rc = DF_SetRecordFill(h, fill_style, v);
    } else {
        throw py::value_error("attribute: no graphic attribute \"" + attr + "\"");
    }
    if (!rc) w.failed("setting the record's " + attr);
    w.check("setting the record's " + attr);
    // The setter put the cursor back on the record; one state record now stands before it.
    st->known = true;
    st->last = rec.item;
    st->exact = true;
    if (owned && !same) ++st->owner_shift;
    reread(h, rec.r);
}

// Header flags: "hidden", "selected", "flags". A record hidden or shown changes the box of its
// segment: the move by nothing tells the store so (it marks the segment's box stale).
void set_flag(RecordObj& rec, const std::string& which, int32_t v) {
    Writing w(*live(rec).open);
    DF_Segment* h = find_record(w, rec);
    int rc = which == "hidden"     ? DF_SetHidden(h, v != 0)
             : which == "selected" ? DF_SetSelected(h, v != 0)
                                   : DF_SetRecordFlags(h, v);
    if (!rc) w.failed("setting the record's " + which);
    DF_MoveRecord(h, 0, 0);
    reread(h, rec.r);
}

// A text record's text cannot be changed in place: a new record with the same place, flags
// and user word takes the old one's place in the stream.
void set_text(RecordObj& rec, const std::string& text) {
    Writing w(*live(rec).open);
    SegState* st = nullptr;
    DF_Segment* h = find_record(w, rec, &st);
    Fields f;
    if (!read_fields(h, f) || f.kind != DF_REC_TEXT)
        throw py::type_error("text: only a text record has a text to change");
    int flags = DF_GetRecordFlags(h);
    int hidden = DF_IsHidden(h);
    int selected = DF_IsSelected(h);
    int32_t user = DF_GetUserWord(h);
    DF_SetInsertMode(h, 1);
    int rc = DF_WriteText(h, f.w[0], f.w[1], f.rotation, text.c_str());
    DF_SetInsertMode(h, 0);
    if (!rc || w.ran_out()) {
        st->forget_cursor();
        w.failed("writing the new text");
    }
    // The cursor is on the new record, in front of the old one.
    DF_SetRecordFlags(h, flags);
    DF_SetHidden(h, hidden);
    DF_SetSelected(h, selected);
    DF_SetUserWord(h, user);
    DF_Step(h);
    DF_DeleteRecord(h);
    // The cursor now rests on what followed the old record, before its next step.
    st->known = true;
    st->last = rec.item;
    st->exact = false;
    Fields g = f;
    g.text = text;
    fill_record(g, flags, hidden != 0, selected != 0, rec.r.state, rec.r);
}

void move_record(RecordObj& rec, int32_t dx, int32_t dy) {
    Writing w(*live(rec).open);
    DF_Segment* h = find_record(w, rec);
    DF_MoveRecord(h, dx, dy);
    w.check("moving the record");
    reread(h, rec.r);
}

void delete_record(RecordObj& rec) {
    Writing w(*live(rec).open);
    SegState* st = nullptr;
    DF_Segment* h = find_record(w, rec, &st);
    // Deleting an instance gives back its symbol's reference itself.
    if (!DF_DeleteRecord(h)) w.failed("deleting the record");
    st->deleted.push_back(rec.item);
    if (st->items >= 0) --st->items;
    // The cursor rests on the record that took the deleted one's place; an iterator that held
    // it goes on from there.
    st->known = true;
    st->last = rec.item - 1;
    st->exact = false;
    ++rec.seen;
    rec.item = -2; // gone: every later use finds the deletion
    rec.clears = ~rec.clears;
}

py::object record_extents(RecordObj& rec) {
    dfr::Box b;
    {
        DrawingLock lock(*live(rec).open);
        Open& o = *rec.open;
        if (o.get().store() == nullptr) return py::none();
        std::vector<std::string> reports;
        Collect c(reports);
        SegState& st = o.segs[o.index_of(rec.seg_id)];
        if (rec.item < 0 || rec.clears != st.clears) return py::none();
        settle(o);
        for (; rec.seen < st.deleted.size(); ++rec.seen) {
            int64_t d = st.deleted[rec.seen];
            if (d == rec.item) fail("drawing", o.path, 0, "the record was deleted");
            if (d < rec.item) --rec.item;
        }
        DF_Segment* h = locate(o, st, rec.item);
        DF_Rect r;
        DF_RectSetEmpty(&r);
        if (!DF_GetRecordExtents(h, &r) || DF_RectIsEmpty(&r)) return py::none();
        b.left = r.left;
        b.top = r.top;
        b.right = r.right;
        b.bottom = r.bottom;
        b.empty = false;
    }
    return box_of(b);
}

// The index of a record written since the last walk: counted now, once.
int64_t record_index(RecordObj& rec) {
    if (rec.index_known) return live(rec).r.index;
    DrawingLock lock(*live(rec).open);
    Open& o = *rec.open;
    o.get();
    SegState& st = o.segs[o.index_of(rec.seg_id)];
    for (; rec.seen < st.deleted.size(); ++rec.seen)
        if (st.deleted[rec.seen] < rec.item) --rec.item;
    st.forget_cursor();
    DF_Segment* h = st.handle;
    DF_Rewind(h);
    int64_t index = 0;
    int64_t items = 0;
    for (;; ++index) {
        int k = DF_Step(h);
        if (k == DF_WALK_END) break;
        if (is_state_kind(k)) continue;
        if (items++ == rec.item) break;
    }
    rec.r.index = index;
    rec.index_known = true;
    return index;
}

// ---------------------------------------------------------------------------------------------
// Changing segments

SegmentObj add_segment(const DrawingObj& d, const std::string& name, int kind) {
    uint64_t id = 0;
    {
        Writing w(*d.open);
        if (DF_FindSegment(w.file, name.c_str(), kind) != nullptr)
            throw py::value_error("name: the drawing has a " + dfr::segment_kind_name(kind) +
                                  " segment \"" + name + "\" already");
        if (!DF_CreateSegment(w.file, name.c_str(), kind)) w.failed("making the segment");
        w.open.refresh();
        id = w.open.segs.back().id;
        for (const SegState& st : w.open.segs)
            if (st.name == name && st.kind == kind) id = st.id;
        w.open.segs[w.open.index_of(id)].items = 0;
    }
    return SegmentObj{d.open, id};
}

// Every instance record of the drawing that places `symbol`, as "segment record" texts.
std::vector<std::string> placements(DF_File* f, const std::string& symbol) {
    std::vector<std::string> out;
    char buf[256];
    for (DF_Segment* s = DF_NextSegment(f, nullptr, DF_KIND_ANY); s;
         s = DF_NextSegment(f, s, DF_KIND_ANY)) {
        DF_Rewind(s);
        while (DF_NextPrimitive(s) != DF_WALK_END) {
            int32_t x, y, rot;
            float sx, sy;
            if (DF_GetRecordKind(s) == DF_REC_INSTANCE &&
                DF_ReadInstance(s, &x, &y, &rot, &sx, &sy, buf, sizeof buf) && symbol == buf) {
                DF_GetSegmentName(s, buf, sizeof buf);
                out.push_back(buf);
            }
        }
    }
    return out;
}

void delete_segment(const SegmentObj& seg) {
    Writing w(*seg.open);
    size_t i = 0;
    SegState& st = state_of_segment(w, seg.id, &i);
    if (st.kind == DF_KIND_SYSTEM)
        throw py::value_error("the system segment \"" + st.name + "\" belongs to the drawing");
    for (const SegState& other : w.open.segs)
        if (other.id != st.id && other.name == st.name)
            throw py::value_error("the drawing has another segment named \"" + st.name +
                                  "\": the store would remove that one's entry");
    if (st.kind == DF_KIND_SYMBOL) {
        w.open.cursors_moved();
        std::vector<std::string> users = placements(w.file, st.name);
        if (!users.empty())
            throw py::value_error("the symbol \"" + st.name + "\" is placed " +
                                  std::to_string(users.size()) + " times (first in segment \"" +
                                  users.front() + "\")");
    }
    if (!DF_DeleteSegment(st.handle)) w.failed("deleting the segment");
    w.open.refresh();
}

void clear_segment(const SegmentObj& seg) {
    Writing w(*seg.open);
    SegState& st = state_of_segment(w, seg.id);
    if (st.kind == DF_KIND_SYSTEM)
        throw py::value_error("the system segment \"" + st.name + "\" belongs to the drawing");
    if (!DF_ClearSegment(st.handle)) w.failed("emptying the segment");
    DF_SetModified(w.file);
    ++st.clears;
    st.deleted.clear();
    st.items = 0;
    st.forget_cursor();
}

void move_segment_records(const SegmentObj& seg, int32_t dx, int32_t dy) {
    Writing w(*seg.open);
    SegState& st = state_of_segment(w, seg.id);
    DF_MoveSegmentRecords(st.handle, dx, dy);
    st.forget_cursor();
    w.check("moving the records");
}

void reorder_segment(const SegmentObj& seg, const std::string& where) {
    Writing w(*seg.open);
    SegState& st = state_of_segment(w, seg.id);
    int rc = where == "first"  ? DF_MoveSegmentFirst(st.handle)
             : where == "last" ? DF_MoveSegmentLast(st.handle)
             : where == "up"   ? DF_MoveSegmentUp(st.handle)
             : where == "down" ? DF_MoveSegmentDown(st.handle)
                               : -1;
    if (rc < 0) throw py::value_error("where: \"first\", \"last\", \"up\" or \"down\"");
    if (!rc) w.failed("moving the segment");
    w.open.refresh();
}

// Holds two drawings at once (in one order whoever asks, so that two threads copying between
// the same two drawings cannot wait on each other).
class PairLock {
  public:
    PairLock(Open& a, Open& b) {
        if (&a == &b) {
            one_.emplace(a);
            return;
        }
        Open* first = &a < &b ? &a : &b;
        Open* second = &a < &b ? &b : &a;
        one_.emplace(*first);
        two_.emplace(*second);
    }

  private:
    std::optional<DrawingLock> one_;
    std::optional<DrawingLock> two_;
};

// Copies the cursor record of `from` to the end of `to` with its graphic state, flags byte and
// hidden flag, as DF_CopyRecord does; a text longer than that copy carries is written whole.
bool copy_one(DF_Segment* from, DF_Segment* to) {
    Fields f;
    if (read_fields(from, f) && f.kind == DF_REC_TEXT && f.text.size() > 131) {
        DF_Attributes a;
        a.attr20 = DF_GetAttr20(from);
        a.attr21 = DF_GetAttr21(from);
        a.text_height = DF_GetTextHeight(from);
        a.text_width = DF_GetTextWidth(from);
        a.color = DF_GetColor(from);
        a.attr43 = DF_GetAttr43(from);
        a.line_style = DF_GetLineStyle(from);
        a.line_weight = DF_GetLineWeight(from);
        a.fill_style = DF_GetFill(from, &a.fill_color);
        a.attr28 = DF_GetAttr28(from);
        a.attr44 = DF_GetAttr44(from);
        char t29[132], t31[132];
        a.attr29 = DF_GetAttr29(from, t29, sizeof t29);
        a.attr31 = DF_GetAttr31(from, t31, sizeof t31);
        a.attr30 = DF_GetAttr30(from);
        if (!DF_SetAttributes(to, &a)) return false;
        if (!DF_WriteText(to, f.w[0], f.w[1], f.rotation, f.text.c_str())) return false;
        return DF_SetAppendedFlags(to, DF_GetRecordFlags(from), DF_IsHidden(from)) != 0;
    }
    return DF_CopyRecord(from, to) != 0;
}

// The kinds DF_CopyRecord has a writer for; of any other (the data blocks, which the store keeps
// itself, kind 11) it writes nothing.
bool copied_kind(int kind) {
    switch (kind) {
    case DF_REC_POINT: case DF_REC_LINE: case DF_REC_BOX6: case DF_REC_BOX7: case DF_REC_BOX9:
    case DF_REC_CIRCLE: case DF_REC_ARC: case DF_REC_QUAD: case DF_REC_TEXT: case DF_REC_KIND36:
    case DF_REC_WALL: case DF_REC_INSTANCE: case DF_REC_PROPERTY: return true;
    default: return false;
    }
}

py::object copy_record(RecordObj& rec, const SegmentObj& dest) {
    std::unique_ptr<RecordObj> made;
    OpenPtr src = live(rec).open;
    {
        PairLock locks(*src, *dest.open);
        Open& so = *src;
        Open& dof = *dest.open;
        if (so.get().store() == nullptr)
            fail("drawing", so.path, DF_ERR_NEEDS_CONVERSION,
                 "a record of a legacy drawing is copied once the drawing is converted");
        dof.get();
        ++dof.edits;
        if (!dof.writable)
            fail("drawing", dof.path, DF_ERR_FILE_ACCESS,
                 "the drawing is open to be read: open it with mode \"rw\" to change it");
        std::vector<std::string> reports;
        Collect c(reports);
        SegState& sst = so.segs[so.index_of(rec.seg_id)];
        if (rec.item < 0 && rec.r.shape == dfr::Shape::State)
            throw py::type_error("a state record is copied with the records it applies to");
        if (rec.clears != sst.clears) fail("drawing", so.path, 0, "the record was deleted");
        for (; rec.seen < sst.deleted.size(); ++rec.seen) {
            int64_t d = sst.deleted[rec.seen];
            if (d == rec.item) fail("drawing", so.path, 0, "the record was deleted");
            if (d < rec.item) --rec.item;
        }
        size_t di = dof.index_of(dest.id);
        SegState& dst = dof.segs[di];
        DF_Segment* from = locate(so, sst, rec.item);
        if (!copied_kind(DF_GetRecordKind(from)))
            throw py::type_error("a " + dfr::kind_name(so.get().format(), rec.r.kind) +
                                 " record has no writer: a copy would hold nothing");
        Fields f;
        if (read_fields(from, f) && f.kind == DF_REC_INSTANCE) {
            if (DF_FindSegment(dof.drawing->store(), f.text.c_str(), DF_KIND_SYMBOL) == nullptr)
                throw py::value_error("segment: the drawing copied to has no symbol segment \"" +
                                      f.text + "\"");
            std::vector<std::string> seen;
            if (dst.kind == DF_KIND_SYMBOL &&
                places(dof.drawing->store(), f.text, dst.name, seen))
                throw py::value_error("segment: \"" + f.text + "\" places the symbol \"" +
                                      dst.name + "\" it would be copied into");
            // the walk of the symbols may have moved the source's cursor
            from = locate(so, sst, rec.item);
        }
        int64_t item = item_count(dst);
        if (&sst != &dst) from = locate(so, sst, rec.item);
        DF_Error = DF_ERR_NONE;
        bool ok = copy_one(from, dst.handle);
        dst.forget_cursor();
        if (&sst == &dst) sst.forget_cursor();
        bool memory = false;
        for (const std::string& r : reports) memory = memory || r.find("Out of Memory") != std::string::npos;
        if (!ok || memory)
            fail(memory ? "memory" : "drawing", dof.path, memory ? DF_ERR_NO_MEMORY : DF_Error,
                 "copying the record failed", 0, reports);
        if (dst.items >= 0) ++dst.items;
        made = std::make_unique<RecordObj>();
        made->open = dest.open;
        made->seg_id = dest.id;
        made->item = item;
        made->seen = dst.deleted.size();
        made->clears = dst.clears;
        made->index_known = false;
        made->r = rec.r;
        made->r.index = -1;
        made->r.selected = false;
        made->r.segment = di;
        made->format = dfr::Format::Current;
    }
    return py::cast(made.release(), py::return_value_policy::take_ownership);
}

// The whole segment copied into drawing `target` as a new segment `name` of the same kind.
SegmentObj copy_segment(const SegmentObj& seg, const DrawingObj& target, const std::string& name) {
    uint64_t id = 0;
    OpenPtr src = seg.open;
    {
        PairLock locks(*src, *target.open);
        Open& so = *src;
        Open& to = *target.open;
        if (so.get().store() == nullptr)
            fail("drawing", so.path, DF_ERR_NEEDS_CONVERSION,
                 "a segment of a legacy drawing is copied once the drawing is converted");
        to.get();
        ++to.edits;
        if (!to.writable)
            fail("drawing", to.path, DF_ERR_FILE_ACCESS,
                 "the drawing is open to be read: open it with mode \"rw\" to change it");
        std::vector<std::string> reports;
        Collect c(reports);
        SegState& sst = so.segs[so.index_of(seg.id)];
        DF_File* tf = to.drawing->store();
        if (DF_FindSegment(tf, name.c_str(), sst.kind) != nullptr)
            throw py::value_error("name: the drawing has a " + dfr::segment_kind_name(sst.kind) +
                                  " segment \"" + name + "\" already");
        // Every symbol the segment places must be there to be placed.
        sst.forget_cursor();
        DF_Segment* h = sst.handle;
        DF_Rewind(h);
        char buf[256];
        while (DF_NextPrimitive(h) != DF_WALK_END) {
            int32_t x, y, rot;
            float sx, sy;
            if (DF_GetRecordKind(h) == DF_REC_INSTANCE &&
                DF_ReadInstance(h, &x, &y, &rot, &sx, &sy, buf, sizeof buf) &&
                DF_FindSegment(tf, buf, DF_KIND_SYMBOL) == nullptr)
                throw py::value_error(std::string("target: the drawing copied to has no symbol "
                                                  "segment \"") + buf + "\"");
        }
        if (!DF_CreateSegment(tf, name.c_str(), sst.kind))
            fail("drawing", to.path, DF_Error, "making the segment failed", 0, reports);
        DF_Segment* made = DF_FindSegment(tf, name.c_str(), sst.kind);
        bool ok = made != nullptr;
        DF_Rewind(h);
        int64_t n = 0;
        while (ok && DF_NextPrimitive(h) != DF_WALK_END) {
            ok = copy_one(h, made);
            ++n;
        }
        to.refresh();
        for (const std::string& r : reports) ok = ok && r.find("Out of Memory") == std::string::npos;
        if (!ok)
            fail("drawing", to.path, DF_Error, "copying the segment failed", 0, reports);
        for (SegState& st : to.segs)
            if (st.name == name && st.kind == sst.kind) {
                id = st.id;
                st.items = n;
            }
    }
    return SegmentObj{target.open, id};
}

// ---------------------------------------------------------------------------------------------
// Saving and new drawings

// Writes the drawing into `target` through the store's save (a complete copy put in place at
// once) and goes on with the drawing written there, which lives at that name from now on.
void save_to(Writing& w, const std::string& target) {
    Open& o = w.open;
    int rc = 0;
    {
        py::gil_scoped_release nogil;
        settle(o);
        rc = DF_SaveKeepOpen(w.file, target.c_str());
    }
    if (!rc || w.ran_out()) w.failed("saving");
    std::string error;
    std::unique_ptr<dfr::Drawing> again;
    {
        py::gil_scoped_release nogil;
        again = dfr::Drawing::open_writable(target, error);
    }
    if (!again) fail("drawing", target, DF_Error, "the saved drawing cannot be read again: " + error);
    o.drawing = std::move(again);
    o.drop_backing();
    o.path = target;
    o.refresh(true);
}

void save_drawing(const DrawingObj& d) {
    Writing w(*d.open);
    if (!w.open.backing.empty()) {
        save_to(w, w.open.path);
        return;
    }
    int rc = 0;
    {
        py::gil_scoped_release nogil;
        settle(w.open);
        rc = DF_SaveKeepOpen(w.file, "");
    }
    w.open.refresh();
    if (!rc || w.ran_out()) w.failed("saving");
}

// Refuses a path the drawing cannot be written to before anything is written: a folder, or a
// name in a folder that does not exist.
void check_target(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        fail("os", path, DF_ERR_FILE_ACCESS, std::strerror(EISDIR), EISDIR);
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    if (::stat(dir.c_str(), &st) != 0) {
        int e = errno;
        fail("os", path, DF_ERR_FILE_ACCESS, std::strerror(e), e);
    }
    if (!S_ISDIR(st.st_mode))
        fail("os", path, DF_ERR_FILE_ACCESS, std::strerror(ENOTDIR), ENOTDIR);
}

void save_drawing_as(const DrawingObj& d, const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos)
        throw py::value_error("path: a file name without NUL bytes");
    check_target(path);
    Writing w(*d.open);
    save_to(w, path);
}

// A new drawing to be saved at `path`: made in a private file of the temporary folder (as
// DF_Create makes one), so that nothing is at `path` before the first save writes it whole.
DrawingObj new_drawing(const std::string& path, const std::string& title) {
    if (path.empty() || path.find('\0') != std::string::npos)
        throw py::value_error("path: a file name without NUL bytes");
    check_target(path);
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string backing = dir + "/dfdraw-new-XXXXXX";
    int fd = ::mkostemp(backing.data(), O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        fail("os", dir, DF_ERR_FILE_ACCESS, std::strerror(e), e);
    }
    ::close(fd);
    auto o = std::make_shared<Open>();
    o->path = path;
    o->backing = backing;
    o->writable = true;
    Collect c(o->reports);
    DF_Error = DF_ERR_NONE;
    if (!DF_Create(backing.c_str(), title.c_str()))
        fail(DF_Error == DF_ERR_NO_MEMORY ? "memory" : "drawing", path, DF_Error,
             "the new drawing cannot be made", 0, o->reports);
    std::string error;
    o->drawing = dfr::Drawing::open_writable(backing, error);
    if (!o->drawing) fail("drawing", path, DF_Error, error, 0, o->reports);
    o->reports.clear();
    o->refresh(true);
    return DrawingObj{o};
}

// ---------------------------------------------------------------------------------------------
// Bulk geometry: one walk of a segment into arrays (NumPy), the GIL let go meanwhile

struct Columns {
    std::vector<int32_t> points; // x, y pairs
    std::vector<int64_t> owner;  // the index of each point's record
    std::vector<int32_t> kinds;
    std::vector<int32_t> colors; // 0xRRGGBB
    bool has_points = false, has_kinds = false, has_colors = false;
};

enum class Column { Points, Kinds, Colors };

// One walk gives all three columns; the one asked for is handed out and the others wait in the
// drawing's stash for the calls that usually follow (points, then kinds and colours).
Columns walk_columns(const SegmentObj& seg, Column want) {
    Columns out;
    std::string stopped;
    OpenPtr o = seg.open;
    {
        DrawingLock lock(*o);
        dfr::Drawing& d = o->get();
        size_t i = o->index_of(seg.id);
        auto* kept = static_cast<Columns*>(o->stash.get());
        bool fresh = kept && o->stash_segment == seg.id && o->stash_edits == o->edits;
        bool& has = !fresh ? out.has_points
                    : want == Column::Points ? kept->has_points
                    : want == Column::Kinds  ? kept->has_kinds
                                             : kept->has_colors;
        if (fresh && has) {
            has = false;
            if (want == Column::Points) {
                out.points.swap(kept->points);
                out.owner.swap(kept->owner);
            } else if (want == Column::Kinds) {
                out.kinds.swap(kept->kinds);
            } else {
                out.colors.swap(kept->colors);
            }
            if (!kept->has_points && !kept->has_kinds && !kept->has_colors) o->stash.reset();
            return out;
        }
        o->stash.reset();
        Collect c(o->reports);
        o->segs[i].forget_cursor();
        {
            py::gil_scoped_release nogil;
            dfr::Record r;
            d.rewind(i);
            for (int64_t index = 0; d.step(i, r); ++index) {
                for (int k = 0; k < r.npts; ++k) {
                    out.points.push_back(r.pts[k].x);
                    out.points.push_back(r.pts[k].y);
                    out.owner.push_back(index);
                }
                out.kinds.push_back(r.kind);
                int32_t bgr = r.state.color;
                out.colors.push_back(((bgr & 0xFF) << 16) | (bgr & 0xFF00) |
                                     ((bgr >> 16) & 0xFF));
            }
        }
        stopped = d.stop_reason(i);
        if (stopped.empty()) {
            auto rest = std::make_shared<Columns>();
            if (want != Column::Points) {
                rest->points.swap(out.points);
                rest->owner.swap(out.owner);
                rest->has_points = true;
            }
            if (want != Column::Kinds) {
                rest->kinds.swap(out.kinds);
                rest->has_kinds = true;
            }
            if (want != Column::Colors) {
                rest->colors.swap(out.colors);
                rest->has_colors = true;
            }
            o->stash = rest;
            o->stash_segment = seg.id;
            o->stash_edits = o->edits;
        }
    }
    if (!stopped.empty()) fail("drawing", o->path, 0, stopped);
    return out;
}

template <typename T>
py::array_t<T> array_of(const std::vector<T>& v, std::vector<py::ssize_t> shape) {
    py::array_t<T> a(shape);
    if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(T));
    return a;
}

py::tuple segment_points(const SegmentObj& seg) {
    Columns c = walk_columns(seg, Column::Points);
    auto n = static_cast<py::ssize_t>(c.owner.size());
    return py::make_tuple(array_of(c.points, {n, 2}), array_of(c.owner, {n}));
}

py::array_t<int32_t> segment_kinds(const SegmentObj& seg) {
    Columns c = walk_columns(seg, Column::Kinds);
    return array_of(c.kinds, {static_cast<py::ssize_t>(c.kinds.size())});
}

py::array_t<int32_t> segment_colors(const SegmentObj& seg) {
    Columns c = walk_columns(seg, Column::Colors);
    return array_of(c.colors, {static_cast<py::ssize_t>(c.colors.size())});
}

// ---------------------------------------------------------------------------------------------
// Binding the writers onto the classes made above

template <typename Fn, typename... Extra>
void method(py::object cls, const char* name, Fn&& fn, const Extra&... extra) {
    cls.attr(name) = py::cpp_function(std::forward<Fn>(fn), py::name(name), py::is_method(cls),
                                      py::sibling(py::getattr(cls, name, py::none())), extra...);
}

void bind_writing(py::module_& m) {
    py::object seg = py::type::of<SegmentObj>();
    py::object rec = py::type::of<RecordObj>();
    py::object drawing = py::type::of<DrawingObj>();
    method(seg, "_write", &write_record, py::arg("kind"), py::arg("words"), py::arg("attrs"),
           py::arg("text"), py::arg("flags"));
    method(seg, "_write_instance", &write_instance, py::arg("symbol"), py::arg("x"), py::arg("y"),
           py::arg("rotation"), py::arg("scale_x"), py::arg("scale_y"), py::arg("attrs"));
    method(seg, "_write_property", &write_property_record, py::arg("name"), py::arg("value"));
    method(seg, "_write_lines", &write_lines, py::arg("lines"), py::arg("attrs"));
    method(seg, "_delete", &delete_segment);
    method(seg, "_clear", &clear_segment);
    method(seg, "_move_records", &move_segment_records, py::arg("dx"), py::arg("dy"));
    method(seg, "_reorder", &reorder_segment, py::arg("where"));
    method(seg, "_copy_to", &copy_segment, py::arg("target"), py::arg("name"));
    method(seg, "_points", &segment_points);
    method(seg, "_kinds", &segment_kinds);
    method(seg, "_colors", &segment_colors);
    method(rec, "_set_points", &set_points, py::arg("points"));
    method(rec, "_set_field", &set_field, py::arg("field"), py::arg("value"));
    method(rec, "_set_attribute", &set_attribute, py::arg("attribute"), py::arg("value"));
    method(rec, "_set_flag", &set_flag, py::arg("which"), py::arg("value"));
    method(rec, "_set_text", &set_text, py::arg("text"));
    method(rec, "_move", &move_record, py::arg("dx"), py::arg("dy"));
    method(rec, "_delete", &delete_record);
    method(rec, "_copy_to", &copy_record, py::arg("segment"));
    method(rec, "_extents", &record_extents);
    method(rec, "_index", &record_index);
    method(drawing, "_add_segment", &add_segment, py::arg("name"), py::arg("kind"));
    method(drawing, "_save", &save_drawing);
    method(drawing, "_save_as", &save_drawing_as, py::arg("path"));
    method(drawing, "_settle", [](const DrawingObj& d) {
        DrawingLock lock(*d.open);
        d.open->get();
        std::vector<std::string> ignored;
        Collect c(ignored);
        settle(*d.open);
    });
    method(seg, "_drawing_of", [](const SegmentObj& s) -> py::object {
        if (!s.open->writable || s.open->closed()) return py::none();
        return py::cast(DrawingObj{s.open});
    });
    m.def("_new", &new_drawing, py::arg("path"), py::arg("title"));
}

void bind_drawings(py::module_& m) {
    py::class_<SegmentObj>(m, "Segment", "One segment of a drawing: a layer, a symbol or a system segment.")
        .def_property_readonly("name", [](const SegmentObj& s) { return text_of(info_of(s).name); })
        .def_property_readonly("kind",
                               [](const SegmentObj& s) { return dfr::segment_kind_name(info_of(s).kind); })
        .def_property_readonly("kind_number", [](const SegmentObj& s) { return info_of(s).kind; })
        .def_property_readonly("value", [](const SegmentObj& s) { return info_of(s).value; })
        .def_property_readonly("index", [](const SegmentObj& s) { return index_of(s); })
        .def_property_readonly("extents",
                               [](const SegmentObj& s) {
                                   dfr::Box b = with_drawing(s.open, [&](dfr::Drawing& d) {
                                       return d.segment_extents(index_of(s));
                                   });
                                   return box_of(b);
                               })
        .def("records",
             [](const SegmentObj& s) {
                 return RecordIterator(s.open, s.id, s.open->segs[index_of(s)]);
             })
        .def("__eq__",
             [](const SegmentObj& a, const SegmentObj& b) {
                 return a.open == b.open && a.id == b.id;
             })
        .def("__hash__",
             [](const SegmentObj& s) {
                 return std::hash<const void*>()(s.open.get()) ^ std::hash<uint64_t>()(s.id);
             })
        .def("__repr__", [](const SegmentObj& s) {
            if (s.open->closed()) return text_of("<dfdraw.Segment of a closed drawing>");
            const dfr::SegmentInfo& i = info_of(s);
            return text_of("<dfdraw.Segment " + std::to_string(index_of(s)) + " \"" + i.name +
                           "\" " + dfr::segment_kind_name(i.kind) + ">");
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
                                   std::vector<uint64_t> ids;
                                   {
                                       DrawingLock lock(*d.open);
                                       d.open->get();
                                       for (const SegState& st : d.open->segs) ids.push_back(st.id);
                                   }
                                   py::list out;
                                   for (uint64_t id : ids) out.append(SegmentObj{d.open, id});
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
    int fd = open_probe(name, O_RDONLY);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    return errno;
}

// The errno of a folder that refuses new files, the cause of a run that could not write its
// drawing beside the input; 0 when a file can be made there (and is removed at once).
int folder_os_error(const std::string& input) {
    size_t slash = input.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string("./") : input.substr(0, slash + 1);
    std::string made = dir + ".dfdraw-probe-XXXXXX";
    int fd = ::mkostemp(made.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    ::unlink(made.c_str());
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
    m.doc() = "The drawing libraries: reading and writing drawings, checks, pictures, conversions.";
    m.attr("__version__") = DF_VERSION_TEXT;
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
    bind_writing(m);
    m.def("_render", &render_drawing, py::arg("drawing"), py::arg("out"), py::arg("hidden"),
          py::arg("limits"), py::arg("layers"), py::arg("size"));
    m.def("_convert", &convert, py::arg("path"), py::arg("salvage"), py::arg("dry_run"));
    m.def("_convert_tree", &convert_tree, py::arg("paths"), py::arg("recursive"), py::arg("jobs"),
          py::arg("report"), py::arg("salvage"), py::arg("dry_run"), py::arg("follow_links"));
}
