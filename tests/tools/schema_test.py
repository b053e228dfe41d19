#!/usr/bin/env python3
"""The JSON the programs write against the schemas in schemas/: dfinfo --json (both formats, a
damaged drawing, a name that is not UTF-8), dfinfo --json --records, dfinfo --check --json, and
dfconvert --report with every status. Keys must come in the schemas' order, record_kinds in the
order the kinds are first met, and path_bytes must lead back to the file.

Usage: schema_test.py SCHEMAS DFCONVERT DFINFO MAKE_SAMPLE (exit 77: python3-jsonschema missing)
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is missing (scripts/setup.sh installs it)")
    sys.exit(77)

SCHEMAS, DFCONVERT, DFINFO, MAKE_SAMPLE = sys.argv[1:5]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def schema(name):
    with open(os.path.join(SCHEMAS, name + ".schema.json"), encoding="utf-8") as f:
        s = json.load(f)
    jsonschema.Draft202012Validator.check_schema(s)
    return jsonschema.Draft202012Validator(s), s


def validate(validator, doc, what):
    errors = sorted(validator.iter_errors(doc), key=str)
    check(not errors, f"{what}: {errors[0].message if errors else ''} in {json.dumps(doc)[:300]}")


def in_schema_order(s, doc, what):
    order = list(s["properties"])
    keys = [k for k in doc if k in order]
    check(keys == sorted(keys, key=order.index), f"{what}: keys out of order: {list(doc)}")


def run(args, cwd, status=None):
    r = subprocess.run(args, cwd=cwd, capture_output=True)
    if status is not None:
        check(r.returncode == status, f"{args}: status {r.returncode}, not {status}: {r.stderr!r}")
    return r


def lines(data):
    return [json.loads(line) for line in data.decode("utf-8").splitlines()]


drawing_v, drawing_s = schema("dfinfo-drawing")
record_v, record_s = schema("dfinfo-record")
check_v, check_s = schema("dfinfo-check")
report_v, report_s = schema("dfconvert-report")

tmp = tempfile.mkdtemp(prefix="dfschema-")
try:
    os.environ["TMPDIR"] = tmp
    w = os.path.join(tmp, "w")
    os.mkdir(w)
    run([MAKE_SAMPLE, os.path.join(w, "legacy.drw")], w, 0)
    with open(os.path.join(w, "legacy.drw"), "rb") as f:
        plan = f.read()
    for name in ("current.drw",):
        with open(os.path.join(w, name), "wb") as f:
            f.write(plan)
    run([DFCONVERT, "-q", "current.drw"], w, 0)
    with open(os.path.join(w, "damaged.drw"), "wb") as f:
        f.write(plan[:3000])  # cut short inside a record
    odd = b"pl\xe9n.drw"  # Latin-1, no UTF-8
    with open(os.path.join(w.encode(), odd), "wb") as f:
        f.write(plan)

    # dfinfo --json
    for name in (b"legacy.drw", b"current.drw", b"damaged.drw", odd):
        r = run([DFINFO, b"--json", name], w, 0)
        (doc,) = lines(r.stdout)
        what = f"dfinfo --json {name!r}"
        validate(drawing_v, doc, what)
        in_schema_order(drawing_s, doc, what)
        if name == odd:
            check(base64.b64decode(doc["path_bytes"]) == odd, f"{what}: path_bytes")
            check("\ufffd" in doc["file"], f"{what}: file keeps U+FFFD")
        else:
            check("path_bytes" not in doc, f"{what}: path_bytes of a UTF-8 name")

    # dfinfo --json --records: the drawing line, then records; record_kinds in the order met
    for name in ("legacy.drw", "current.drw"):
        r = run([DFINFO, "--json", "--records", name], w, 0)
        docs = lines(r.stdout)
        what = f"dfinfo --json --records {name}"
        validate(drawing_v, docs[0], what)
        met = {}
        for rec in docs[1:]:
            validate(record_v, rec, what)
            in_schema_order(record_s, rec, what)
            kinds = met.setdefault(rec["segment"], [])
            if rec["kind"] not in kinds:
                kinds.append(rec["kind"])
        for seg in docs[0]["segments"]:
            check(list(seg["record_kinds"]) == met.get(seg["index"], []),
                  f"{what}: record_kinds of {seg['name']} {list(seg['record_kinds'])} "
                  f"not in the order met {met.get(seg['index'])}")
        check(len(docs) > 300, f"{what}: {len(docs)} lines")

    # dfinfo --check --json
    for name, status in (("legacy.drw", 0), ("damaged.drw", 1)):
        r = run([DFINFO, "--check", "--json", name], w, status)
        (doc,) = lines(r.stdout)
        validate(check_v, doc, f"dfinfo --check --json {name}")
        check((doc["problems"] == []) == (status == 0), f"{name}: problems {doc['problems']}")

    # dfconvert --report with every status
    a = os.path.join(tmp, "a")
    os.makedirs(os.path.join(a, "sub"))
    os.mkdir(os.path.join(tmp, "elsewhere"))
    for name in ("one.drw", "sub/two.drw", "../elsewhere/far.drw"):
        with open(os.path.join(a, name), "wb") as f:
            f.write(plan)
    with open(os.path.join(a.encode(), odd), "wb") as f:
        f.write(plan)
    shutil.copy(os.path.join(w, "damaged.drw"), os.path.join(a, "bad.drw"))
    os.symlink("../elsewhere/far.drw", os.path.join(a, "link.drw"))
    seen = set()
    for args, status in ((["-n"], 1), (["--verify"], 1), ([], 1)):
        report = os.path.join(tmp, "r.jsonl")
        run([DFCONVERT, "-q", "-r", "--report", report] + args + [a], tmp, status)
        with open(report, "rb") as f:
            docs = lines(f.read())
        check(len(docs) == 5, f"dfconvert {args}: {len(docs)} lines")
        for doc in docs:
            what = f"dfconvert --report {args} {doc.get('path')!r}"
            validate(report_v, doc, what)
            in_schema_order(report_s, doc, what)
            check(("verified" in doc) == ("--verify" in args), f"{what}: verified")
            seen.add(doc["status"])
            if "path_bytes" in doc:
                raw = base64.b64decode(doc["path_bytes"])
                check(os.path.exists(os.path.join(tmp.encode(), raw)), f"{what}: {raw!r} is no file")
                check(raw.endswith(odd), f"{what}: path_bytes {raw!r}")
            else:
                check(doc["path"].encode("utf-8").find(b"\xef\xbf\xbd") < 0, f"{what}: U+FFFD")
        check(sum("path_bytes" in d for d in docs) == 1, f"dfconvert {args}: path_bytes once")
    want = {"converted", "already-converted", "failed", "would-convert", "skipped-link"}
    check(seen == want, f"statuses met: {sorted(seen)}")
finally:
    shutil.rmtree(tmp, ignore_errors=True)

print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
