"""Pictures: every output kind, the options, and refusals."""
import threading

import pytest

import dfdraw


@pytest.mark.parametrize("name, magic", [("p.svg", b"<?xml"), ("p.png", b"\x89PNG"),
                                         ("p.PDF", b"%PDF")])
def test_render_writes_each_kind(make, tmp_path, name, magic):
    path = make("sample", "plan.drw")
    assert dfdraw.render(path, tmp_path / name) == []
    assert (tmp_path / name).read_bytes().startswith(magic)


def test_render_options_reach_the_picture(make, tmp_path):
    with dfdraw.open(make("shapes", "shapes.drw")) as d:
        d.render(tmp_path / "all.svg")
        warnings = d.render(tmp_path / "one.svg", layers=["EXTRA", "NOPE"], hidden=True, size=300)
        assert warnings == ['no layer named "NOPE"']
    every = (tmp_path / "all.svg").read_text()
    one = (tmp_path / "one.svg").read_text()
    assert 'SHAPES' in every and 'EXTRA' in every
    assert 'EXTRA' in one and '"SHAPES"' not in one


def test_render_refuses(make, tmp_path):
    path = make("shapes", "shapes.drw")
    with pytest.raises(dfdraw.DrawingError, match=r"\.svg, \.png or \.pdf"):
        dfdraw.render(path, tmp_path / "p.gif")
    with pytest.raises(ValueError):
        dfdraw.render(path, tmp_path / "p.svg", size=2)
    with pytest.raises(dfdraw.DrawingError) as caught:
        dfdraw.render(path, tmp_path / "no-folder" / "p.png")
    assert caught.value.file == str(tmp_path / "no-folder" / "p.png")
    assert not (tmp_path / "p.gif").exists()


def test_threads_share_a_drawing(make, tmp_path):
    """Walks, checks and pictures of one drawing from several threads at once give what one
    thread gets alone."""
    with dfdraw.open(make("sample", "plan.drw")) as d:
        alone = [repr(r) for r in d.records()]
        results, errors = [], []

        def walk():
            try:
                for _ in range(5):
                    results.append([repr(r) for r in d.records()])
                    assert d.check() == []
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)

        def draw(n):
            try:
                for k in range(3):
                    d.render(tmp_path / f"p{n}-{k}.png", size=200)
            except Exception as e:  # noqa: BLE001
                errors.append(e)

        threads = [threading.Thread(target=walk) for _ in range(4)]
        threads += [threading.Thread(target=draw, args=(n,)) for n in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == []
        assert len(results) == 20 and all(r == alone for r in results)
