"""Makes a small floor plan from scratch, saves it and draws it as a PNG picture.

    PYTHONPATH=build/python python3 python/examples/floor_plan.py [PLAN.drw [PLAN.png]]

Coordinates are drawing units on the grid of the current format (0 to 16777215 in both axes;
y grows down the page). The plan is laid out around the middle of the grid, as converted
drawings are.
"""
import sys
from typing import List, Tuple

import dfdraw

MIDDLE = 0x7FFFFF
Point = Tuple[int, int]


def at(x: int, y: int) -> Point:
    """A point of the plan, in units from its top left corner."""
    return (MIDDLE + x, MIDDLE + y)


def make_plan(path: str) -> None:
    with dfdraw.new(path, title="Garden house") as d:
        d.properties["$units"] = "metric"
        d.properties["$wallwidth"] = 20

        # A door: a leaf and its swing, drawn once as a symbol and placed where needed.
        door = d.add_segment("DOOR", kind="symbol")
        door.add_line((0, 0), (90, 0), line_weight=2)
        door.add_arc((0, 0), 90, 0, 90, color="#808080")

        walls = d.add_segment("WALLS")
        outline: List[Point] = [at(0, 0), at(1200, 0), at(1200, 800), at(0, 800)]
        walls.add_polyline(outline, closed=True, line_weight=20, color="#202020")
        walls.add_line(at(700, 0), at(700, 800), line_weight=10)  # the inner wall
        walls.add_instance("DOOR", at(300, 800), angle=0)
        walls.add_instance("DOOR", at(700, 400), angle=90)

        furniture = d.add_segment("FURNITURE")
        furniture.add_box(at(60, 60), at(260, 160), kind="rounded-box", color="#8b4513",
                          fill_style=1, fill_color="#deb887")  # a table
        furniture.add_circle(at(950, 300), 80, color=12)  # a round rug (palette colour 12)

        labels = d.add_segment("LABELS")
        labels.add_text(at(250, 450), "Living room", text_height=40, text_width=20)
        labels.add_text(at(800, 450), "Store", text_height=40, text_width=20)

        d.save()  # nothing was at `path` until now; it is written whole at once
        print(f"{path}: {len(d.segments)} segments, extents {d.extents}")


def main() -> None:
    path = sys.argv[1] if len(sys.argv) > 1 else "garden_house.drw"
    picture = sys.argv[2] if len(sys.argv) > 2 else path.rsplit(".", 1)[0] + ".png"
    make_plan(path)
    warnings = dfdraw.render(path, picture, size=800)
    for w in warnings:
        print("warning:", w)
    with dfdraw.open(path) as d:
        problems = d.check()
    print(f"{picture}: drawn; {len(problems)} problems found")


if __name__ == "__main__":
    main()
