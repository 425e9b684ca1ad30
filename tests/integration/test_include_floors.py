"""The channel's floors: every file of integration/ stands on the floor that
integration/CMakeLists.txt gives it and includes the channel's headers of its
own floor or the floors below, never one above. A file on no floor fails too,
so a new file is placed before it is used. The application reaches the
channel through its entry alone (integration_entry.h)."""
import os
import re
import sys

SOURCE = os.environ.get("MML_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
FOLDER = os.path.join(SOURCE, "integration")
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]integration/(\w+)\.h[">]', re.MULTILINE)
APP = os.path.join(SOURCE, "app")
ENTRY = "integration_entry"
FLOOR_LINE = re.compile(r"^#\s{3,}(?:(\w+):)?(.*)$")


def read_floors():
    """{file stem: floor number} from the comment block that starts "# Floors",
    lowest first: an indented "#   name: stem stem ..." opens a floor, an
    indented line without a name goes on with it, prose lines are passed over."""
    floors = {}
    number = 0
    in_block = False
    with open(os.path.join(FOLDER, "CMakeLists.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("# Floors"):
                in_block = True
                continue
            if not line.startswith("#"):
                in_block = False
            match = FLOOR_LINE.match(line.rstrip("\n")) if in_block else None
            if not match:
                continue
            if match.group(1):
                number += 1
            for stem in match.group(2).split():
                if stem in floors:
                    raise SystemExit(f"{stem} stands on two floors")
                floors[stem] = number
    return floors


def main():
    floors = read_floors()
    if not floors:
        print("integration/CMakeLists.txt names no floors")
        return 1
    faults = []
    for name in sorted(os.listdir(FOLDER)):
        stem, extension = os.path.splitext(name)
        if extension not in (".h", ".cpp"):
            continue
        if stem not in floors:
            faults.append(f"{name} stands on no floor")
            continue
        with open(os.path.join(FOLDER, name), encoding="utf-8") as f:
            for included in INCLUDE.findall(f.read()):
                if included not in floors:
                    faults.append(f"{name} includes {included}.h, which stands on no floor")
                elif floors[included] > floors[stem]:
                    faults.append(f"{name} (floor {floors[stem]}) includes {included}.h (floor {floors[included]})")
    for base, _dirs, names in os.walk(APP):
        for name in sorted(names):
            if os.path.splitext(name)[1] not in (".h", ".cpp"):
                continue
            with open(os.path.join(base, name), encoding="utf-8") as f:
                for included in INCLUDE.findall(f.read()):
                    if included != ENTRY:
                        shown = os.path.relpath(os.path.join(base, name), SOURCE)
                        faults.append(f"{shown} includes {included}.h, past the channel's entry")
    for fault in faults:
        print(fault)
    print(f"faults of the floors: {len(faults)}" if faults else "every include looks down")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
